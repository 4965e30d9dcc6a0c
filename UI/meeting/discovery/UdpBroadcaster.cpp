/*
 * Sends the share's JSON announcement once a second as one unicast datagram to hosts .1 through
 * .254 of each usable IPv4 adapter's /24. The text is rebuilt on every tick from the current
 * adapter list and the join-lock setting. The constructor starts the Qt timer and timerEvent does
 * the sending. The destructor kills that timer before dropping the socket.
 */
#include "UdpBroadcaster.h"

#include "LocalAdapter.h"
#include "NetPolicy.h"
#include "ShareAnnouncement.h"
#include "ShareNameCodec.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTimerEvent>
#include <QUdpSocket>

#include "corelink.h"

UdpBroadcaster::UdpBroadcaster(const QString& shareName, quint16 port, QObject* parent,
                               std::unique_ptr<NetAdapterSource> adapters)
    : QObject(parent),
      shareName_(shareName),
      port_(port),
      adapters_(adapters ? std::move(adapters) : NetAdapterSource::CreateSystem()),
      socket_(std::make_unique<QUdpSocket>()) {
    timerId_ = startTimer(kIntervalMs, Qt::CoarseTimer);
}

UdpBroadcaster::~UdpBroadcaster() {
    if (timerId_ != 0) killTimer(timerId_);
    timerId_ = 0;
    socket_.reset();
}

std::string UdpBroadcaster::BuildAnnouncement() {
    ShareAnnouncement announcement;
    announcement.ip = SelectLocalAdapter(*adapters_).ip.toStdString();
    // Without the core data store the lock stays 0, and a missing join_locked entry also reads as
    // 0.
    if (CD && CD->dataStore) announcement.lock = CD->dataStore->Get("join_locked", bg::Value(0)).toInt64();
    announcement.name = EncodeShareName(shareName_);
    announcement.port = port_;
    return announcement.ToJson();
}

void UdpBroadcaster::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_) return;
    const std::string text = BuildAnnouncement();
    const QByteArray datagram(text.c_str());  // up to the first NUL
    const bool loopbackOnly = NetPolicy::LoopbackOnly();
    for (const auto& adapter : ListLocalAdapters(*adapters_)) {
        if (IsExcludedAdapter(adapter)) continue;
        // Under the loopback switch nothing may leave 127.0.0.0/8, whatever the adapter list says.
        if (loopbackOnly && !NetPolicy::IsLoopbackIPv4(adapter.ip.toStdString())) continue;
        QHostAddress own;
        // Only dotted text that parses as an IPv4 address is used; any other adapter is skipped.
        if (!adapter.ip.contains(QLatin1Char('.')) || !own.setAddress(adapter.ip) ||
            own.protocol() != QAbstractSocket::IPv4Protocol) {
            continue;
        }
        const quint32 network = own.toIPv4Address() & 0xFFFFFF00u;
        for (quint32 n = 1; n <= 254; ++n) {
            socket_->writeDatagram(datagram, QHostAddress(network | n), kAnnouncePort);
        }
    }
}

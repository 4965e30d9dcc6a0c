// Announces a hosted share once a second to every address of each usable local /24,
// UDP port 9401.
#pragma once

#include "NetAdapterSource.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>

class QUdpSocket;

class UdpBroadcaster : public QObject {
public:
    static constexpr quint16 kAnnouncePort = 9401;
    static constexpr int kIntervalMs = 1000;

    // adapters: where the adapter list comes from on every tick; null takes the system's.
    UdpBroadcaster(const QString& shareName, quint16 port, QObject* parent = nullptr,
                   std::unique_ptr<NetAdapterSource> adapters = nullptr);
    ~UdpBroadcaster() override;
    UdpBroadcaster(const UdpBroadcaster&) = delete;
    UdpBroadcaster& operator=(const UdpBroadcaster&) = delete;

    // The announcement for this moment.
    std::string BuildAnnouncement();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QString shareName_;
    quint16 port_;
    std::unique_ptr<NetAdapterSource> adapters_;
    std::unique_ptr<QUdpSocket> socket_;
    int timerId_ = 0;
};

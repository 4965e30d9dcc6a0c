#include "LogindSleepInhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusUnixFileDescriptor>
#include <QDebug>

LogindSleepInhibitor::LogindSleepInhibitor(QDBusConnection bus, QString who, QString why)
    : bus_(std::move(bus)), who_(std::move(who)), why_(std::move(why)) {}

LogindSleepInhibitor::~LogindSleepInhibitor() { Release(); }

void LogindSleepInhibitor::Hold() {
    if (fd_ >= 0 || asking_)
        return;
    if (!bus_.isConnected()) {
        SayUnavailable(QStringLiteral("no system bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(logind::kService, logind::kPath, logind::kManager, kMethod);
    call << QString::fromLatin1(kWhat) << who_ << why_ << QString::fromLatin1(kMode);
    // Never waited for: a logind that is slow to answer must not hold the windows still.
    asking_ = bus_.callWithCallback(call, this, SLOT(OnReply(QDBusMessage)), SLOT(OnError(QDBusError)));
    if (!asking_)
        SayUnavailable(bus_.lastError().message());
}

void LogindSleepInhibitor::OnReply(const QDBusMessage& reply) {
    // An answer that comes after a Release, or beside a lock already held, is not
    // kept: its lock closes with the message.
    if (!asking_ || fd_ >= 0)
        return;
    asking_ = false;
    const QDBusUnixFileDescriptor lock = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
    // A copy of our own, closed on exec: a helper program or the whiteboard started
    // during the session must not keep the machine awake after we let go.
    fd_ = lock.isValid() ? fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    if (fd_ < 0)
        SayUnavailable(QStringLiteral("logind's answer held no lock"));
}

void LogindSleepInhibitor::OnError(const QDBusError& error) {
    if (!asking_)
        return;
    asking_ = false;
    SayUnavailable(error.message());
}

void LogindSleepInhibitor::Release() {
    asking_ = false;
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

void LogindSleepInhibitor::SayUnavailable(const QString& why) {
    if (said_)
        return;
    said_ = true;
    qInfo().noquote() << "sleep is not held back while a share runs:" << why;
}

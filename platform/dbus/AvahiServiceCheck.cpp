#include "AvahiServiceCheck.h"

#include <QDBusConnectionInterface>
#include <QFileInfo>

#include "DnsSdApi.h"

AvahiServiceCheck::AvahiServiceCheck(QDBusConnection bus, QStringList daemonPrograms)
    : bus_(std::move(bus)), daemonPrograms_(std::move(daemonPrograms)) {}

QStringList AvahiServiceCheck::DefaultDaemonPrograms() {
    return {QStringLiteral("/usr/sbin/avahi-daemon"), QStringLiteral("/sbin/avahi-daemon")};
}

bool AvahiServiceCheck::DaemonAnswers() {
    // Only a running owner counts: a name that is merely activatable would
    // start the daemon as a side effect of asking, and the check starts nothing.
    if (!bus_.isConnected() || !bus_.interface())
        return false;
    const QDBusReply<bool> reply = bus_.interface()->isServiceRegistered(kBusName);
    return reply.isValid() && reply.value();
}

bool AvahiServiceCheck::DaemonInstalled() {
    for (const QString& program : daemonPrograms_) {
        const QFileInfo info(program);
        if (info.isFile() && info.isExecutable())
            return true;
    }
    // Listing what the bus could start starts nothing.
    if (!bus_.isConnected() || !bus_.interface())
        return false;
    const QDBusReply<QStringList> activatable = bus_.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(QLatin1String(kBusName));
}

bool AvahiServiceCheck::LibraryLoads() { return DnsSdApi::Default().Loaded(); }

#include "AvahiServiceCheck.h"

#include <QDBusConnectionInterface>

#include "DnsSdApi.h"

AvahiServiceCheck::AvahiServiceCheck(QDBusConnection bus) : bus_(std::move(bus)) {}

bool AvahiServiceCheck::DaemonAnswers() {
    // Only a running owner counts: a name that is merely activatable would
    // start the daemon as a side effect of asking, and the check starts nothing.
    if (!bus_.isConnected() || !bus_.interface())
        return false;
    const QDBusReply<bool> reply = bus_.interface()->isServiceRegistered(kBusName);
    return reply.isValid() && reply.value();
}

bool AvahiServiceCheck::LibraryLoads() { return DnsSdApi::Default().Loaded(); }

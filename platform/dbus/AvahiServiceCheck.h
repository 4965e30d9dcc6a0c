// The Avahi daemon answers when its name has an owner on the system bus; it
// is installed when the bus can start it on demand (its D-Bus service file)
// or its program is there.
#pragma once

#include <QDBusConnection>
#include <QStringList>

#include "DiscoveryServiceCheck.h"

class AvahiServiceCheck : public DiscoveryServiceCheck {
public:
    static constexpr const char* kBusName = "org.freedesktop.Avahi";

    // bus: where to look; the system bus by default. daemonPrograms: where
    // the daemon's program lies once its package is installed.
    explicit AvahiServiceCheck(QDBusConnection bus = QDBusConnection::systemBus(),
                               QStringList daemonPrograms = DefaultDaemonPrograms());

    bool DaemonAnswers() override;
    bool DaemonInstalled() override;
    bool LibraryLoads() override;

    static QStringList DefaultDaemonPrograms();

private:
    QDBusConnection bus_;
    QStringList daemonPrograms_;
};

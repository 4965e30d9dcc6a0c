// The Avahi daemon answers when its name has an owner on the system bus.
#pragma once

#include <QDBusConnection>

#include "DiscoveryServiceCheck.h"

class AvahiServiceCheck : public DiscoveryServiceCheck {
public:
    static constexpr const char* kBusName = "org.freedesktop.Avahi";

    // bus: where to look; the system bus by default.
    explicit AvahiServiceCheck(QDBusConnection bus = QDBusConnection::systemBus());

    bool DaemonAnswers() override;
    bool LibraryLoads() override;

private:
    QDBusConnection bus_;
};

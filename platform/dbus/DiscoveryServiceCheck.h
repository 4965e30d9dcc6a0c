// Whether this machine can find shares on the LAN and publish its own: the
// DNS-SD daemon must answer and the DNS-SD client library must load. Says
// which Debian packages the user has to install when not; installs nothing.
#pragma once

#include <QStringList>

#include <memory>

class DiscoveryServiceCheck {
public:
    static constexpr const char* kDaemonPackage = "avahi-daemon";
    static constexpr const char* kLibraryPackage = "libavahi-compat-libdnssd1";

    virtual ~DiscoveryServiceCheck() = default;

    // True when the daemon answers on the system bus right now.
    virtual bool DaemonAnswers() = 0;
    // True when the DNS-SD client library could be loaded.
    virtual bool LibraryLoads() = 0;

    // The packages to install for what is missing, in install order; empty when
    // discovery can work.
    QStringList MissingPackages();

    // The system's check (Avahi).
    static std::unique_ptr<DiscoveryServiceCheck> Create();
};

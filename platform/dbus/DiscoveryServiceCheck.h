// Whether this machine can find shares on the LAN and publish its own: the
// DNS-SD daemon must answer and the DNS-SD client library must load. Tells a
// daemon that is not installed (name the package) from one that is installed
// but not running (its service must be started); installs and starts nothing.
#pragma once

#include <QStringList>

#include <memory>

class DiscoveryServiceCheck {
public:
    static constexpr const char* kDaemonPackage = "avahi-daemon";
    static constexpr const char* kLibraryPackage = "libavahi-compat-libdnssd1";
    // The system service that runs the daemon.
    static constexpr const char* kDaemonService = "avahi-daemon";

    virtual ~DiscoveryServiceCheck() = default;

    // True when the daemon answers on the system bus right now.
    virtual bool DaemonAnswers() = 0;
    // True when the daemon is installed, whether it runs or not.
    virtual bool DaemonInstalled() = 0;
    // True when the DNS-SD client library could be loaded.
    virtual bool LibraryLoads() = 0;

    // Discovery can work: the daemon answers and the library loads.
    bool Ready();
    // The packages to install for what is missing, in install order; empty
    // when nothing is to be installed (a daemon that is installed but not
    // running is no missing package: see DaemonStopped).
    QStringList MissingPackages();
    // The daemon is installed but does not answer: its service must be started.
    bool DaemonStopped();

    // The system's check (Avahi).
    static std::unique_ptr<DiscoveryServiceCheck> Create();
};

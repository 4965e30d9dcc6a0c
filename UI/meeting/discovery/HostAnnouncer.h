// Makes a started host findable on the LAN: the UDP announcement and the DNS-SD
// registration of the share start together, follow the share's lock and end together.
// The application object and the command-line host driver both own one, so that a
// headless host is announced exactly as the program announces it.
//
// Lives on the thread that owns it (the GUI thread in the program).
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class BonjourServer;
class UdpBroadcaster;

class HostAnnouncer : public QObject {
public:
    static constexpr const char* kServiceType = "_qjscreenshare._tcp";

    explicit HostAnnouncer(QObject* parent = nullptr);
    ~HostAnnouncer() override;  // stops everything it started
    HostAnnouncer(const HostAnnouncer&) = delete;
    HostAnnouncer& operator=(const HostAnnouncer&) = delete;

    // Starts announcing shareName with the port of the host's WebSocket server: the UDP
    // announcement first, then the DNS-SD registration with "lock"="false". A running
    // announcement is stopped first. False when DNS-SD did not take the registration
    // (no daemon or no client library); the UDP announcement runs either way.
    bool Start(const QString& shareName, uint16_t port);

    // The DNS-SD TXT key "lock" and the announcement's "lock" member follow the share's
    // lock. Nothing happens while not started.
    void SetLocked(bool locked);

    // Withdraws the announcement, then the registration. Safe to call when not started.
    void Stop();

    bool IsStarted() const { return broadcaster_ != nullptr; }
    // The registration exists and DNS-SD holds it (a registration lost with its daemon
    // comes back by itself, so this may change while started).
    bool IsRegistrationValid() const;

private:
    std::unique_ptr<UdpBroadcaster> broadcaster_;
    std::unique_ptr<BonjourServer> registration_;
};

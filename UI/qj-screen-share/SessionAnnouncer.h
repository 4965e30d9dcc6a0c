#pragma once

#include <QString>

#include <memory>

class BonjourServer;
class UdpBroadcaster;

// Makes a started share known on the LAN: the UDP announcement once a second
// and the DNS-SD registration (instance name = Base64 of the share name, TXT
// "lock"). Lives from the moment hosting has started until the session closes;
// the destructor withdraws both.
class SessionAnnouncer {
public:
    SessionAnnouncer();
    ~SessionAnnouncer();
    SessionAnnouncer(const SessionAnnouncer&) = delete;
    SessionAnnouncer& operator=(const SessionAnnouncer&) = delete;

    void Start(const QString& shareName, quint16 port);
    // Publishes the lock state in the DNS-SD text record.
    void SetLocked(bool locked);
    void Stop();

    // False while the DNS-SD registration is missing or failed.
    bool IsRegistered() const;

private:
    std::unique_ptr<UdpBroadcaster> broadcaster_;
    std::unique_ptr<BonjourServer> registration_;
};

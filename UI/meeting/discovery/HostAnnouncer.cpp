/*
 * Starts and stops the UDP announcement together with the DNS-SD registration. It mirrors the
 * share's lock into both the TXT key "lock" and the bridge value the announcement reads.
 */
#include "HostAnnouncer.h"

#include "BonjourServer.h"
#include "ShareNameCodec.h"
#include "UdpBroadcaster.h"

#include "corelink.h"

namespace {

// The announcement reads the share's lock from this bridge value.
constexpr const char* kJoinLockedKey = "join_locked";

void StoreJoinLocked(bool locked) {
    // Nothing is stored while the core data or its store is absent.
    if (CD && CD->dataStore) CD->dataStore->Set(kJoinLockedKey, bg::Value(locked ? 1 : 0));
}

}  // namespace

HostAnnouncer::HostAnnouncer(QObject* parent) : QObject(parent) {}

HostAnnouncer::~HostAnnouncer() { Stop(); }

bool HostAnnouncer::Start(const QString& shareName, uint16_t port) {
    Stop();
    // A new session always begins unlocked, matching the TXT value registered below.
    StoreJoinLocked(false);
    broadcaster_ = std::make_unique<UdpBroadcaster>(shareName, port);
    // The instance name carries the encoded share name, not the raw one.
    registration_ = BonjourServer::Create(EncodeShareName(shareName), kServiceType, port, {{"lock", "false"}});
    // The result reflects DNS-SD only; the UDP broadcaster is kept whatever this returns.
    return registration_->IsValid();
}

void HostAnnouncer::SetLocked(bool locked) {
    if (!IsStarted()) return;
    StoreJoinLocked(locked);
    registration_->UpdateTxt("lock", locked ? "true" : "false");
}

void HostAnnouncer::Stop() {
    if (!IsStarted()) return;
    broadcaster_.reset();
    registration_.reset();
    // A later session starts unlocked, and nothing else announces this one's lock.
    StoreJoinLocked(false);
}

bool HostAnnouncer::IsRegistrationValid() const { return registration_ && registration_->IsValid(); }

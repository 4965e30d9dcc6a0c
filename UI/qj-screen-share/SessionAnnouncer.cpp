/*
 * Makes a share known on the LAN: a UDP broadcaster plus a DNS-SD registration named by the Base64
 * of the share name, with a "lock" TXT key that SetLocked updates.
 */
#include "SessionAnnouncer.h"

#include "BonjourServer.h"
#include "QJScreenShare.h"
#include "UdpBroadcaster.h"
#include "corelink.h"

SessionAnnouncer::SessionAnnouncer() = default;

SessionAnnouncer::~SessionAnnouncer() { Stop(); }

void SessionAnnouncer::Start(const QString& shareName, quint16 port) {
    // Withdraws any earlier announcement before the new one is made, so the two never overlap.
    Stop();
    broadcaster_ = std::make_unique<UdpBroadcaster>(shareName, port);
    const std::string nameBytes = shareName.toUtf8().toStdString();
    // Uses CD's codec when there is one, else Qt's Base64 of the same UTF-8 bytes.
    const std::string instance = CD && CD->codec ? CD->codec->Base64Encode(nameBytes)
                                                 : QByteArray::fromStdString(nameBytes).toBase64().toStdString();
    registration_ = BonjourServer::Create(instance, QJScreenShare::kServiceType, port);
}

void SessionAnnouncer::SetLocked(bool locked) {
    if (registration_)
        registration_->UpdateTxt("lock", locked ? "true" : "false");
}

void SessionAnnouncer::Stop() {
    broadcaster_.reset();
    registration_.reset();
}

bool SessionAnnouncer::IsRegistered() const { return registration_ && registration_->IsValid(); }

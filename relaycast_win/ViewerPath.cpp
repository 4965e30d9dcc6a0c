#include "ViewerPath.h"

#include <arpa/inet.h>
#include <openssl/rand.h>

#include <cstdio>

#include "StunMessage.h"

namespace {

// PRIORITY of our checks: what a host candidate of ours would have (type preference
// 126, local preference 65535, component 1).
constexpr uint32_t kCheckPriority = (126u << 24) | (65535u << 8) | (256u - 1u);

std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

ViewerPath::ViewerPath(uint32_t viewerId, Credentials credentials, Send send, const Timing& timing)
    : viewerId_(viewerId), credentials_(std::move(credentials)), send_(std::move(send)), timing_(timing) {}

bool ViewerPath::OnStun(const uint8_t* data, size_t size, const sockaddr_in& from, bool live, int64_t nowNs) {
    // A binding success response (class and method 0x0101) answers one of our checks;
    // anything else may be a check of the viewer's.
    if (size >= 2 && data[0] == 0x01 && data[1] == 0x01) return OnAnswer(data, size, from, live, nowNs);
    return OnCheck(data, size, from, live, nowNs);
}

bool ViewerPath::OnCheck(const uint8_t* data, size_t size, const sockaddr_in& from, bool live, int64_t nowNs) {
    const std::string& localUfrag = credentials_.localUfrag;
    const std::string& remoteUfrag = credentials_.remoteUfrag;
    StunBindingRequest request;
    if (StunMessage::ParseBindingRequest(data, size, localUfrag, credentials_.localPwd, &request) != StunResult::kOk)
        return false;  // unauthenticated: not worth an answer
    // "<our ufrag>:<theirs>": a check from a different session of the viewer is stale.
    if (request.username.size() != localUfrag.size() + 1 + remoteUfrag.size() ||
        request.username.compare(localUfrag.size() + 1, std::string::npos, remoteUfrag) != 0)
        return false;
    uint8_t response[StunMessage::kMaxSuccessSize];
    const size_t length = StunMessage::BuildBindingSuccess(request.transactionId, reinterpret_cast<const sockaddr*>(&from),
                                                           credentials_.localPwd, response, sizeof response);
    if (length > 0) send_(response, length, from);
    if (!Validated(from)) {
        if (validatedCount_ < kMaxValidated)
            validated_[validatedCount_++] = from;
        else
            validated_[kMaxValidated - 1] = from;
    }
    // The first working address: nothing but the DTLS handshake goes there until that
    // handshake is done, and it cannot be done from anywhere but there. Then whichever
    // the viewer nominates, once it answered.
    if (!hasRemote_) {
        remote_ = from;
        hasRemote_ = true;
        movedNs_ = nowNs;
    } else if (request.useCandidate && !SameAddress(remote_, from)) {
        AskToMove(from, live, nowNs);
    }
    return true;
}

void ViewerPath::AskToMove(const sockaddr_in& to, bool live, int64_t nowNs) {
    wanted_ = to;
    hasWanted_ = true;
    if (hasConsented_ && SameAddress(consented_, to)) {
        MoveIfDue(live, nowNs);
        return;
    }
    ProbeWanted(nowNs);
}

void ViewerPath::ProbeWanted(int64_t nowNs) {
    if (!hasWanted_ || (hasConsented_ && SameAddress(consented_, wanted_))) return;
    if (SameAddress(remote_, wanted_)) {
        hasWanted_ = false;
        return;
    }
    if (probe_.active && SameAddress(probe_.to, wanted_)) return;
    if (probeStartedNs_ != 0 && nowNs - probeStartedNs_ < timing_.probeGapNs) return;
    // A check of its own with a new transaction: only what is at that address sees the
    // transaction id, so only it can answer, however the nomination came about.
    probe_ = ConsentProbe();
    probe_.active = true;
    probe_.to = wanted_;
    if (RAND_bytes(probe_.transactionId, sizeof probe_.transactionId) != 1) {
        probe_.active = false;
        return;
    }
    probeStartedNs_ = nowNs;
    SendProbe(nowNs);
}

void ViewerPath::SendProbe(int64_t nowNs) {
    uint8_t request[256];
    const size_t length = StunMessage::BuildBindingRequest(
        probe_.transactionId, credentials_.remoteUfrag + ":" + credentials_.localUfrag, credentials_.remotePwd,
        kCheckPriority, credentials_.tieBreaker, request, sizeof request);
    if (length == 0) {
        probe_.active = false;
        return;
    }
    send_(request, length, probe_.to);
    probe_.sentNs = nowNs;
    ++probe_.attempts;
}

bool ViewerPath::OnAnswer(const uint8_t* data, size_t size, const sockaddr_in& from, bool live, int64_t nowNs) {
    if (!probe_.active || !SameAddress(probe_.to, from)) return false;
    if (StunMessage::ParseBindingSuccess(data, size, probe_.transactionId, credentials_.remotePwd) != StunResult::kOk)
        return false;
    probe_.active = false;
    consented_ = from;
    hasConsented_ = true;
    MoveIfDue(live, nowNs);
    return true;
}

void ViewerPath::MoveIfDue(bool live, int64_t nowNs) {
    if (!hasConsented_ || (live && nowNs - movedNs_ < timing_.moveGapNs)) return;
    hasConsented_ = false;
    if (SameAddress(remote_, consented_)) return;
    remote_ = consented_;
    if (hasWanted_ && SameAddress(wanted_, remote_)) hasWanted_ = false;
    movedNs_ = nowNs;
    printf("relaycast_win: viewer %u moved to %s\n", viewerId_, AddressText(remote_).c_str());
}

void ViewerPath::OnTick(bool live, int64_t nowNs) {
    if (probe_.active && nowNs - probe_.sentNs >= timing_.probeRetryNs) {
        if (probe_.attempts < timing_.probeAttempts) {
            SendProbe(nowNs);
        } else {
            // Nobody there answers for this viewer: it stays where it is until it
            // nominates again.
            probe_.active = false;
            if (hasWanted_ && SameAddress(wanted_, probe_.to)) hasWanted_ = false;
        }
    }
    // A nomination that came while a check was under way is checked in its turn.
    ProbeWanted(nowNs);
    MoveIfDue(live, nowNs);
}

bool ViewerPath::Validated(const sockaddr_in& from) const {
    for (int i = 0; i < validatedCount_; ++i)
        if (SameAddress(validated_[i], from)) return true;
    return false;
}

// Where the relay sends one viewer's media, and with whose consent. ICE-lite: the viewer
// checks our one address; we answer every check signed with this session's credentials
// and remember the addresses it came from. Media goes to the first of them (the DTLS
// handshake can only finish there), later to whichever address the viewer nominates, but
// only once that address has answered a check of ours signed with the viewer's own
// credentials: a forged check cannot aim the stream at a machine that never asked for it.
// Moves come at most once per moveGapNs while media flows, and new checks of ours at most
// once per probeGapNs, so a viewer cannot make us send checks anywhere at any rate.
//
// Knows no socket: what it sends goes through the function it was given. Not
// thread-safe: the viewer's session calls it under the hub's lock. Times are monotonic ns.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class ViewerPath {
public:
    struct Credentials {
        std::string localUfrag, localPwd;    // ours, in our answer
        std::string remoteUfrag, remotePwd;  // the viewer's, in its offer
        uint64_t tieBreaker = 0;             // of our checks (we are the controlled side)
    };
    struct Timing {
        int probeAttempts = 5;
        int64_t probeRetryNs = 200ll * 1000 * 1000;
        int64_t probeGapNs = 1000ll * 1000 * 1000;
        int64_t moveGapNs = 3000ll * 1000 * 1000;
    };
    using Send = std::function<void(const uint8_t* data, size_t size, const sockaddr_in& to)>;

    ViewerPath(uint32_t viewerId, Credentials credentials, Send send)
        : ViewerPath(viewerId, std::move(credentials), std::move(send), Timing()) {}
    ViewerPath(uint32_t viewerId, Credentials credentials, Send send, const Timing& timing);

    // A STUN message from `from`: a check of the viewer's (answered) or the answer to one
    // of ours. live: media flows (moves are then spaced). True when it was authenticated,
    // so that the viewer was heard from.
    bool OnStun(const uint8_t* data, size_t size, const sockaddr_in& from, bool live, int64_t nowNs);
    // Repeats an unanswered check of ours, starts one for a nomination that waited, and
    // moves when a move is due.
    void OnTick(bool live, int64_t nowNs);

    bool HasRemote() const { return hasRemote_; }
    // Where media goes (valid once HasRemote).
    const sockaddr_in& Remote() const { return remote_; }
    // Whether a check from this address passed: only such addresses may speak DTLS and RTCP.
    bool Validated(const sockaddr_in& from) const;

    static bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
        return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
    }

private:
    // A check of an address the viewer nominated, before its media may move there.
    struct ConsentProbe {
        bool active = false;
        sockaddr_in to = {};
        uint8_t transactionId[12] = {};
        int64_t sentNs = 0;
        int attempts = 0;
    };

    bool OnCheck(const uint8_t* data, size_t size, const sockaddr_in& from, bool live, int64_t nowNs);
    bool OnAnswer(const uint8_t* data, size_t size, const sockaddr_in& from, bool live, int64_t nowNs);
    // The viewer nominated `to`: its media moves there once the address has answered.
    void AskToMove(const sockaddr_in& to, bool live, int64_t nowNs);
    // Starts a check of the address last nominated, when one is due.
    void ProbeWanted(int64_t nowNs);
    void SendProbe(int64_t nowNs);
    void MoveIfDue(bool live, int64_t nowNs);

    static constexpr int kMaxValidated = 4;

    uint32_t viewerId_;
    Credentials credentials_;
    Send send_;
    Timing timing_;
    // The viewer's addresses that passed a connectivity check, and the one we send to.
    sockaddr_in validated_[kMaxValidated] = {};
    int validatedCount_ = 0;
    sockaddr_in remote_ = {};
    bool hasRemote_ = false;
    int64_t movedNs_ = 0;
    // The address the viewer nominated last, while its media is elsewhere.
    sockaddr_in wanted_ = {};
    bool hasWanted_ = false;
    ConsentProbe probe_;
    int64_t probeStartedNs_ = 0;
    // An address that answered our check but waits for the next move allowed.
    sockaddr_in consented_ = {};
    bool hasConsented_ = false;
};

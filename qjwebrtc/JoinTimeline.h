// When each step of one viewer's join happened (monotonic clock, ns): the session's
// own steps and those of its peer connection, so that a slow join shows where its
// time went; and what its video brought (access units, key frames, units the decoder
// refused, what loss cost), so that a join without pictures shows why. Each milestone keeps its first
// time; any thread may mark, count or read.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "TimeUtil.h"

namespace qjwebrtc {

enum class JoinMilestone {
    kJoinStarted,           // the viewer began to open its socket
    kSocketConnected,       // the host's WebSocket accepted the connection
    kPlayAddress,           // the host's play address arrived
    kOfferCreated,          // the connection's offer exists
    kGatheringComplete,     // local candidates are all in the description
    kOfferSent,             // the offer went to the host
    kAnswerReceived,        // the relay's answer came back
    kRemoteDescriptionSet,  // the answer is applied
    kIceConnected,          // connectivity checks succeeded
    kDtlsConnected,         // keys agreed: the connection is up
    kFirstPacket,           // first video RTP packet received
    kFirstKeyFrame,         // first access unit a decoder can start from
    kFirstPicture,          // first decoded picture handed on
    kAdmitted,              // the join settled (the host kept the viewer)
    kCount
};

class JoinTimeline {
public:
    static constexpr int kCount = static_cast<int>(JoinMilestone::kCount);

    // Records now for the milestone unless it already has a time.
    void Mark(JoinMilestone milestone) {
        int64_t expected = 0;
        at_[Index(milestone)].compare_exchange_strong(expected, NowNs());
    }
    // 0 while the milestone has not been reached.
    int64_t At(JoinMilestone milestone) const { return at_[Index(milestone)].load(); }
    // Milliseconds from the start of the join, or -1 when either is missing.
    int64_t MsSinceStart(JoinMilestone milestone) const {
        const int64_t start = At(JoinMilestone::kJoinStarted);
        const int64_t at = At(milestone);
        return start > 0 && at > 0 ? (at - start) / 1000000 : -1;
    }

    // Short names for reports: "socket_connected", "first_picture", ...
    static const char* Name(JoinMilestone milestone) {
        static const char* const names[kCount] = {
            "join_started",  "socket_connected", "play_address",           "offer_created",
            "gathering_complete", "offer_sent",   "answer_received",        "remote_description_set",
            "ice_connected", "dtls_connected",   "first_packet",           "first_key_frame",
            "first_picture", "admitted"};
        return names[Index(milestone)];
    }

    std::atomic<uint64_t> accessUnits{0};   // handed to the decoder
    std::atomic<uint64_t> keyFrames{0};     // of those, with parameter sets
    std::atomic<uint64_t> decodeErrors{0};  // refused by the decoder
    // What loss did to the picture: units left undecoded while waiting for a key
    // frame, pictures the decoder patched up (never shown), packets that never came
    // (after every retransmission asked for), key frames asked for.
    std::atomic<uint64_t> heldUnits{0};
    std::atomic<uint64_t> damagedPictures{0};
    std::atomic<uint64_t> lostPackets{0};
    std::atomic<uint64_t> keyFrameRequests{0};
    // Taken from the connection's RTP session as it closes: retransmission requests
    // (NACK entries) and key-frame requests (PLI or FIR) that left.
    std::atomic<uint64_t> nacksSent{0};
    // Feedback messages among the reports that left carrying retransmission requests
    // (one message names every packet then missing: what a stock receiver counts).
    std::atomic<uint64_t> nackMessagesSent{0};
    std::atomic<uint64_t> keyFrameRequestsSent{0};
    // Connections that count into these figures and have not closed yet: at 0 the
    // figures above are final (a player is freed on its own thread, a moment after its
    // owner let go of it).
    std::atomic<int> connectionsOpen{0};

private:
    static int Index(JoinMilestone milestone) { return static_cast<int>(milestone); }

    std::array<std::atomic<int64_t>, kCount> at_{};
};

}  // namespace qjwebrtc

// What one compound RTCP packet from a viewer asks of us, as RtcpReader reports it.
// Everything has a fixed size so that reading a packet allocates nothing; what does not
// fit is dropped and flagged rather than grown.
#pragma once

#include <cstddef>
#include <cstdint>

struct RtcpFeedback {
    // How many of our own SSRCs a reader tells apart (video, audio and their RTX streams).
    static constexpr size_t kMaxMediaSsrcs = 8;
    // Lost packets kept per stream and packet. A viewer asks again for what is still
    // missing, so dropping the rest of an oversized request only delays it.
    static constexpr size_t kMaxNacksPerStream = 256;
    // One BYE packet names at most 31 sources; more than that in a datagram is noise.
    static constexpr size_t kMaxByeSsrcs = 31;

    // A viewer's reception report about one of our streams.
    struct Report {
        uint32_t ssrc = 0;
        uint8_t fractionLost = 0;         // lost share since the last report, in 1/256
        int32_t cumulativeLost = 0;       // may be negative with duplicates
        uint32_t highestSequence = 0;     // extended highest sequence number received
        uint32_t jitter = 0;              // in RTP timestamp units
        uint32_t lastSenderReport = 0;    // middle 32 bits of our SR's NTP time, 0 if none yet
        uint32_t delaySinceLastSenderReport = 0;  // in 1/65536 s
    };

    // Sequence numbers a viewer reported lost on one of our streams.
    struct NackList {
        uint32_t mediaSsrc = 0;
        size_t count = 0;
        bool truncated = false;  // more were asked for than fit
        uint16_t sequences[kMaxNacksPerStream] = {};
    };

    // True when every packet of the datagram was well formed; what was read before a
    // malformed packet is still reported when it is false.
    bool valid = false;
    // Well-formed packets read, in order, before parsing stopped.
    size_t packets = 0;
    // The sender SSRC of the first packet (the viewer's own source).
    uint32_t senderSsrc = 0;

    bool bye = false;
    size_t byeCount = 0;
    uint32_t byeSsrcs[kMaxByeSsrcs] = {};

    // A key frame was asked for on one of our streams: by a picture loss indication or
    // a full intra request (then fir is true and firSequence is the request's number,
    // which repeats when the viewer repeats the same request).
    bool pictureLoss = false;
    uint32_t pictureLossSsrc = 0;
    bool fir = false;
    uint8_t firSequence = 0;

    size_t reportCount = 0;
    Report reports[kMaxMediaSsrcs];

    size_t nackCount = 0;
    NackList nacks[kMaxMediaSsrcs];
};

// Rewrites the RTP packets of one forwarded stream for one viewer: the viewer's
// payload type, one SSRC of our choosing for the whole life of the viewer, and a
// sequence and timestamp that continue without a jump when the publisher restarts
// (its SSRC changes). CSRC lists and header extensions are dropped: their ids were
// negotiated with the publisher, not with this viewer. Padding is kept.
#pragma once

#include <cstddef>
#include <cstdint>

class RtpStreamMapper {
public:
    RtpStreamMapper(uint8_t payloadType, uint32_t ssrc, uint32_t clockRate);

    // Writes the rewritten packet to out; its size, or 0 when `in` is not a valid RTP
    // packet or does not fit into outCapacity (nothing is then counted as sent).
    size_t Map(const uint8_t* in, size_t inSize, uint8_t* out, size_t outCapacity);

    // The publisher's packet `in` is not sent to this viewer (a picture dropped for a
    // link that cannot take them all): the packets after it continue the numbering
    // without a gap, so the viewer never asks for what was left out on purpose.
    void Skip(const uint8_t* in, size_t inSize);

    // The packets that follow are earlier ones of the publisher's sent again (its held
    // group of pictures, for a viewer that lost its pictures): they are numbered on from
    // ours as a new publisher stream would be, and so are the live packets after them,
    // so the viewer takes them as new rather than as late copies. Nothing happens before
    // the first packet.
    void Restart() { restart_ = started_; }

    // The packets mapped after the one numbered lastKept were never sent (they waited,
    // and were dropped): the next packet is numbered lastKept + 1, so that the viewer
    // sees no gap and asks for nothing. Nothing happens before the first packet.
    void Withdraw(uint16_t lastKept) {
        if (!started_) return;
        lastSeq_ = lastKept;
        renumber_ = true;
    }

    uint8_t PayloadType() const { return payloadType_; }
    uint32_t Ssrc() const { return ssrc_; }

private:
    uint8_t payloadType_;
    uint32_t ssrc_;
    uint32_t clockRate_;
    bool started_ = false;
    bool restart_ = false;
    bool renumber_ = false;
    uint32_t inSsrc_ = 0;
    uint16_t seqDelta_ = 0;
    uint32_t tsDelta_ = 0;
    uint16_t lastSeq_ = 0;
    uint32_t lastTs_ = 0;
};

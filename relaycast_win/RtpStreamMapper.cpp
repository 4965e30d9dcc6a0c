#include "RtpStreamMapper.h"

#include <cstring>

namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void Write16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Write32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

constexpr size_t kFixedHeader = 12;

}  // namespace

RtpStreamMapper::RtpStreamMapper(uint8_t payloadType, uint32_t ssrc, uint32_t clockRate)
    : payloadType_(payloadType & 0x7f), ssrc_(ssrc), clockRate_(clockRate) {}

size_t RtpStreamMapper::Map(const uint8_t* in, size_t inSize, uint8_t* out, size_t outCapacity) {
    if (!in || inSize < kFixedHeader || (in[0] >> 6) != 2) return 0;
    size_t header = kFixedHeader + 4u * (in[0] & 0x0f);
    if (inSize < header) return 0;
    if (in[0] & 0x10) {  // header extension: 4-byte head, then length words
        if (inSize < header + 4) return 0;
        header += 4 + 4u * Read16(in + header + 2);
        if (inSize < header) return 0;
    }
    size_t payload = inSize - header;
    if (in[0] & 0x20) {  // padding: the last byte counts the padding bytes
        uint8_t padding = in[inSize - 1];
        if (padding == 0 || padding > payload) return 0;
    }
    size_t outSize = kFixedHeader + payload;
    if (!out || outCapacity < outSize) return 0;

    uint16_t seq = Read16(in + 2);
    uint32_t ts = Read32(in + 4);
    uint32_t ssrc = Read32(in + 8);
    if (!started_ || ssrc != inSsrc_ || restart_) {
        // A new publisher stream continues ours: next sequence number, and a timestamp
        // a little after the last one (a 20 ms step) so that nothing looks late.
        uint16_t nextSeq = started_ ? static_cast<uint16_t>(lastSeq_ + 1) : seq;
        uint32_t nextTs = started_ ? lastTs_ + clockRate_ / 50 : ts;
        seqDelta_ = static_cast<uint16_t>(nextSeq - seq);
        tsDelta_ = nextTs - ts;
        inSsrc_ = ssrc;
        started_ = true;
        restart_ = false;
        renumber_ = false;
    } else if (renumber_) {
        seqDelta_ = static_cast<uint16_t>(lastSeq_ + 1 - seq);
        renumber_ = false;
    }
    lastSeq_ = static_cast<uint16_t>(seq + seqDelta_);
    lastTs_ = ts + tsDelta_;

    out[0] = static_cast<uint8_t>(0x80 | (in[0] & 0x20));
    out[1] = static_cast<uint8_t>((in[1] & 0x80) | payloadType_);
    Write16(out + 2, lastSeq_);
    Write32(out + 4, lastTs_);
    Write32(out + 8, ssrc_);
    memcpy(out + kFixedHeader, in + header, payload);
    return outSize;
}

void RtpStreamMapper::Skip(const uint8_t* in, size_t inSize) {
    // Before the first packet there is nothing to continue; a packet of another stream
    // than the current one starts a new mapping anyway.
    if (!in || inSize < kFixedHeader || (in[0] >> 6) != 2 || !started_ || Read32(in + 8) != inSsrc_) return;
    --seqDelta_;
}

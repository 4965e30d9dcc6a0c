// Turns a packet we sent before into its retransmission on the stream's RTX companion:
// the RTX payload type and SSRC with their own running sequence number, the original
// sequence number as the first two payload bytes, then the original payload. The
// marker, timestamp, CSRC list and header extension are carried over unchanged (a
// receiver reads the extension as it would on the original); padding is dropped.
// One packetizer per RTX stream, used from the thread that sends; allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

class RtxPacketizer {
public:
    RtxPacketizer(uint32_t rtxSsrc, uint8_t rtxPayloadType, uint16_t firstSequence);

    // Writes the retransmission of original into out; returns its size, or 0 when the
    // original is not a well-formed RTP packet or out is too small. out must not
    // overlap original. Only a packet actually written uses up a sequence number.
    size_t Packetize(const uint8_t* original, size_t size, uint8_t* out, size_t capacity);

    // What Packetize needs at most for an original of this size.
    static size_t MaxSize(size_t originalSize) { return originalSize + 2; }
    uint16_t NextSequence() const { return nextSequence_; }
    uint32_t Ssrc() const { return ssrc_; }
    uint8_t PayloadType() const { return payloadType_; }

private:
    uint32_t ssrc_;
    uint8_t payloadType_;
    uint16_t nextSequence_;
};

#include "RtxPacketizer.h"

#include <cstring>

namespace {
constexpr size_t kFixedHeaderSize = 12;
}  // namespace

RtxPacketizer::RtxPacketizer(uint32_t rtxSsrc, uint8_t rtxPayloadType, uint16_t firstSequence)
    : ssrc_(rtxSsrc), payloadType_(rtxPayloadType & 0x7f), nextSequence_(firstSequence) {}

size_t RtxPacketizer::Packetize(const uint8_t* original, size_t size, uint8_t* out, size_t capacity) {
    if (original == nullptr || out == nullptr || size < kFixedHeaderSize) return 0;
    if ((original[0] >> 6) != 2) return 0;
    const bool padded = (original[0] & 0x20) != 0;
    const bool extended = (original[0] & 0x10) != 0;
    size_t header = kFixedHeaderSize + 4 * size_t(original[0] & 0x0f);
    if (extended) {
        if (size < header + 4) return 0;
        const size_t words = (size_t(original[header + 2]) << 8) | original[header + 3];
        header += 4 + 4 * words;
    }
    if (size < header) return 0;
    size_t payload = size - header;
    if (padded) {
        const uint8_t pad = original[size - 1];
        if (pad == 0 || pad > payload) return 0;
        payload -= pad;
    }
    const size_t total = header + 2 + payload;
    if (capacity < total) return 0;

    std::memcpy(out, original, header);
    out[0] &= static_cast<uint8_t>(~0x20);
    out[1] = static_cast<uint8_t>((original[1] & 0x80) | payloadType_);
    out[2] = uint8_t(nextSequence_ >> 8);
    out[3] = uint8_t(nextSequence_);
    out[8] = uint8_t(ssrc_ >> 24);
    out[9] = uint8_t(ssrc_ >> 16);
    out[10] = uint8_t(ssrc_ >> 8);
    out[11] = uint8_t(ssrc_);
    // The original sequence number, copied as it stands in network order.
    out[header] = original[2];
    out[header + 1] = original[3];
    std::memcpy(out + header + 2, original + header, payload);
    ++nextSequence_;
    return total;
}

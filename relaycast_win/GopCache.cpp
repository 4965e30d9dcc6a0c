#include "GopCache.h"

#include <cstring>

namespace {

// Offset of the RTP payload, or 0 when the packet is malformed.
size_t PayloadOffset(const uint8_t* p, size_t size) {
    if (size < 12 || (p[0] >> 6) != 2) return 0;
    size_t offset = 12 + 4u * (p[0] & 0x0f);
    if (p[0] & 0x10) {
        if (size < offset + 4) return 0;
        offset += 4 + 4u * (static_cast<size_t>(p[offset + 2]) << 8 | p[offset + 3]);
    }
    return offset < size ? offset : 0;
}

}  // namespace

GopCache::GopCache(size_t maxBytes, size_t maxPackets) : maxPackets_(maxPackets) {
    data_.resize(maxBytes);
    entries_.reserve(maxPackets);
}

uint32_t GopCache::Timestamp(const uint8_t* packet, size_t size) {
    if (size < 12) return 0;
    return static_cast<uint32_t>(packet[4]) << 24 | static_cast<uint32_t>(packet[5]) << 16 |
           static_cast<uint32_t>(packet[6]) << 8 | packet[7];
}

bool GopCache::CarriesSequenceParameterSet(const uint8_t* packet, size_t size) {
    size_t offset = PayloadOffset(packet, size);
    if (offset == 0) return false;
    const uint8_t* payload = packet + offset;
    size_t length = size - offset;
    uint8_t type = payload[0] & 0x1f;
    if (type == 7) return true;
    if (type == 24) {  // STAP-A: 16-bit sizes, each followed by one NAL unit
        size_t at = 1;
        while (at + 2 < length) {
            size_t nal = static_cast<size_t>(payload[at]) << 8 | payload[at + 1];
            if (nal == 0 || at + 2 + nal > length) return false;
            if ((payload[at + 2] & 0x1f) == 7) return true;
            at += 2 + nal;
        }
        return false;
    }
    if (type == 28 && length >= 2) return (payload[1] & 0x80) && (payload[1] & 0x1f) == 7;  // FU-A start
    return false;
}

void GopCache::Add(const uint8_t* packet, size_t size) {
    if (!packet || size < 12) return;
    uint32_t timestamp = Timestamp(packet, size);
    if (CarriesSequenceParameterSet(packet, size) && !(valid_ && timestamp == groupTimestamp_)) {
        entries_.clear();
        used_ = 0;
        valid_ = true;
        groupTimestamp_ = timestamp;
        ++generation_;
    }
    if (!valid_) return;
    if (entries_.size() >= maxPackets_ || used_ + size > data_.size()) {
        // Too long a group: hold nothing until the next key frame rather than a group
        // without its beginning.
        entries_.clear();
        used_ = 0;
        valid_ = false;
        return;
    }
    memcpy(data_.data() + used_, packet, size);
    entries_.push_back(Entry{used_, size, timestamp});
    used_ += size;
}

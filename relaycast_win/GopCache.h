// The publisher's current group of pictures as RTP packets, from the last packet that
// carries a sequence parameter set (the start of a key frame) on. A viewer that joins
// mid-stream is started with it, so that it decodes a picture at once instead of
// waiting up to a whole key-frame interval. Storage is fixed at construction; a group
// larger than it is dropped until the next key frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class GopCache {
public:
    GopCache(size_t maxBytes, size_t maxPackets);

    // Adds one H.264 RTP packet; a packet that starts a key frame starts a new group.
    void Add(const uint8_t* packet, size_t size);
    void Clear() {
        entries_.clear();
        used_ = 0;
        valid_ = false;
    }
    // A complete group from its key frame on is held.
    bool Valid() const { return valid_; }
    size_t Packets() const { return entries_.size(); }
    size_t Bytes() const { return used_; }
    // Counts the groups begun so far: it changes whenever a key frame starts a new one.
    uint64_t Generation() const { return generation_; }
    // The RTP timestamp of the newest held packet (0 when none is held).
    uint32_t LastTimestamp() const { return entries_.empty() ? 0 : entries_.back().timestamp; }

    // Hands every held packet, oldest first, to fn(data, size). Pictures before the
    // one with timestamp liveTimestamp get timestamps squeezed 1 ms apart just before
    // it, so a receiver shows them at once rather than at their old pace. scratch
    // must hold the largest packet.
    template <typename Fn>
    void Replay(uint32_t liveTimestamp, uint8_t* scratch, size_t scratchSize, Fn fn) const;

    // Whether an H.264 RTP packet carries a sequence parameter set (single NAL unit,
    // STAP-A aggregate, or the first fragment of one).
    static bool CarriesSequenceParameterSet(const uint8_t* packet, size_t size);
    // The RTP timestamp of a packet (0 when it is too short).
    static uint32_t Timestamp(const uint8_t* packet, size_t size);

private:
    struct Entry {
        size_t offset;
        size_t size;
        uint32_t timestamp;
    };

    std::vector<uint8_t> data_;
    std::vector<Entry> entries_;
    size_t maxPackets_;
    size_t used_ = 0;
    bool valid_ = false;
    uint32_t groupTimestamp_ = 0;
    uint64_t generation_ = 0;
};

template <typename Fn>
void GopCache::Replay(uint32_t liveTimestamp, uint8_t* scratch, size_t scratchSize, Fn fn) const {
    if (!valid_) return;
    // Distinct pictures before the live one, in order of arrival.
    size_t older = 0;
    uint32_t previous = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].timestamp == liveTimestamp) break;
        if (i == 0 || entries_[i].timestamp != previous) ++older;
        previous = entries_[i].timestamp;
    }
    size_t picture = 0;
    bool first = true;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.size > scratchSize) continue;
        const uint8_t* source = data_.data() + e.offset;
        if (e.timestamp == liveTimestamp) {
            fn(source, e.size);
            continue;
        }
        if (!first && e.timestamp != previous) ++picture;
        first = false;
        previous = e.timestamp;
        uint32_t squeezed = liveTimestamp - static_cast<uint32_t>((older - picture) * 90);
        for (size_t b = 0; b < e.size; ++b) scratch[b] = source[b];
        scratch[4] = static_cast<uint8_t>(squeezed >> 24);
        scratch[5] = static_cast<uint8_t>(squeezed >> 16);
        scratch[6] = static_cast<uint8_t>(squeezed >> 8);
        scratch[7] = static_cast<uint8_t>(squeezed);
        fn(scratch, e.size);
    }
}

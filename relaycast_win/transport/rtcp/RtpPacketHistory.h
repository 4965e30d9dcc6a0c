// The last packets sent on one RTP stream, kept so a viewer's lost-packet requests can
// be answered. Storage is allocated once: a ring of slots indexed by sequence number,
// each holding one packet of up to slotSize bytes. A packet is found while it is within
// the newest `slots` sequence numbers and its slot was not reused; sequence numbers
// wrap from 65535 to 0. A jump of a whole ring or more (a new source, a restart)
// forgets everything before it, so an old packet can never pass for a new one.
// Not thread-safe: store and look up from the thread that sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class RtpPacketHistory {
public:
    // slots is rounded up to a power of two between 1 and 32768.
    explicit RtpPacketHistory(size_t slots = 1024, size_t slotSize = 1500);

    // Copies a packet in; false (storing nothing) when it is empty or larger than a slot.
    bool Store(uint16_t sequence, const uint8_t* data, size_t size);
    // The stored packet, or nullptr when it was never stored, is too old or was replaced.
    // The pointer stays valid until the next Store or Clear.
    const uint8_t* Find(uint16_t sequence, size_t* size) const;
    void Clear();
    // Whether the stored packet was sent again less than withinNs before nowNs: a viewer
    // that repeats its request before the first copy could have reached it gets nothing
    // twice.
    bool ResentWithin(uint16_t sequence, int64_t nowNs, int64_t withinNs) const;
    // Records that the stored packet is sent again at nowNs (nothing when it is not held).
    void MarkResent(uint16_t sequence, int64_t nowNs);
    // Records that the viewer asked for the stored packet; true the first time (and
    // false when it is not held).
    bool MarkAsked(uint16_t sequence);

    size_t Slots() const { return mask_ + 1; }
    size_t SlotSize() const { return slotSize_; }

private:
    struct Slot {
        uint16_t sequence = 0;
        uint16_t size = 0;
        bool used = false;
        bool resent = false;
        bool asked = false;
        int64_t resentNs = 0;
    };

    size_t mask_;
    size_t slotSize_;
    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<uint8_t[]> data_;
    bool any_ = false;
    uint16_t newest_ = 0;
};

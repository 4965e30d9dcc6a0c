// Which H.264 access units lost data, told from the RTP packets of one stream as a
// jitter buffer hands them on (in order, duplicates and late ones already dropped).
//
// A gap in the sequence numbers shows with the packet after it, and the packets that
// went missing belonged to the unit before the gap (if its last packet, the one with
// the marker, never came), to the unit of the packet after it (unless that packet
// begins a picture), or to whole units between. The depayloader drops a unit whose
// fragments break off, but hands on one that lost whole packets of its own (a slice,
// its parameter sets), so the caller drops the units named here by their time (the
// depayloader gives a unit the time of one of its packets); what refers to them waits
// for the next key frame anyway. A key frame that begins right after a gap (the usual
// case when a link comes back) is whole and is kept.
// The packets of one unit (one RTP timestamp) need not carry one time: a jitter buffer
// that corrects its clock while a large key frame comes in late after a burst gives its
// later packets other times. A damaged unit is therefore named by the span of its
// packets' times, and the unit the depayloader hands on is found by any of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qjwebrtc {

class RtpUnitLoss {
public:
    // One RTP packet of the stream and the time its unit will carry. Returns how many
    // packets are missing right before it: 0 for the first and for one in order; at
    // least 1 when the stream started again (sequence numbers wrap at 65536, a number
    // behind the last one means the sender started again), since nothing says what
    // was lost. Anything not an RTP packet is ignored.
    uint32_t Packet(const uint8_t* data, size_t size, uint64_t time) {
        if (size < 12 || (data[0] >> 6) != 2) return 0;
        const bool marker = (data[1] & 0x80) != 0;
        const uint16_t sequence = static_cast<uint16_t>((data[2] << 8) | data[3]);
        const uint32_t stamp = (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) | (uint32_t{data[6]} << 8) | data[7];
        uint32_t lost = 0;
        if (!started_) {
            started_ = true;
        } else {
            const uint16_t step = static_cast<uint16_t>(sequence - last_);
            if (step == 0) return 0;
            lost = step < 0x8000 ? step - 1u : 1u;
        }
        last_ = sequence;
        const bool sameUnit = haveUnit_ && stamp == unit_.stamp;
        if (lost > 0 && !sameUnit && haveUnit_ && !lastEnded_) MarkDamaged();  // the unit before lost its end
        if (!sameUnit) {
            haveUnit_ = true;
            unit_ = Unit{stamp, time, time, lost > 0 && !BeginsPicture(data, size)};
        } else {
            unit_.first = std::min(unit_.first, time);
            unit_.last = std::max(unit_.last, time);
            if (lost > 0) unit_.damaged = true;  // lost packets of its own
        }
        // Every packet of a damaged unit widens the span it is known by.
        if (unit_.damaged) MarkDamaged();
        lastEnded_ = marker;
        return lost;
    }

    // Whether the unit of this time lost data. Each damaged unit is told once.
    bool TakeDamaged(uint64_t time) {
        for (Entry& entry : damaged_) {
            if (entry.used && entry.first <= time && time <= entry.last) {
                entry.used = false;
                return true;
            }
        }
        return false;
    }

    // Whether an RTP packet of H.264 (single NAL unit, STAP-A or FU-A) starts an access
    // unit: an access unit delimiter or sequence parameter set first, or the first
    // slice of a picture (first_mb_in_slice 0, whose Exp-Golomb code is the single bit 1).
    static bool BeginsPicture(const uint8_t* data, size_t size) {
        if (size < 12) return false;
        size_t offset = 12 + 4u * (data[0] & 0x0f);
        if (data[0] & 0x10) {
            if (size < offset + 4) return false;
            offset += 4 + 4u * ((data[offset + 2] << 8) | data[offset + 3]);
        }
        if (size < offset + 2) return false;
        const uint8_t* payload = data + offset;
        const size_t length = size - offset;
        int type = payload[0] & 0x1f;
        size_t slice = 1;  // where the NAL unit's payload starts
        if (type == 24) {  // STAP-A: its first unit after a 16-bit size
            if (length < 5) return false;
            type = payload[3] & 0x1f;
            slice = 4;
        } else if (type == 28) {  // FU-A: only its start fragment begins the unit
            if (!(payload[1] & 0x80) || length < 3) return false;
            type = payload[1] & 0x1f;
            slice = 2;
        }
        if (type == 9 || type == 7) return true;
        if (type != 1 && type != 5) return false;
        return slice < length && (payload[slice] & 0x80) != 0;
    }

private:
    struct Unit {
        uint32_t stamp = 0;
        uint64_t first = 0;  // the span of its packets' times
        uint64_t last = 0;
        bool damaged = false;
    };
    struct Entry {
        uint32_t stamp = 0;
        uint64_t first = 0;
        uint64_t last = 0;
        bool used = false;
    };

    // Names the current unit damaged, or widens the span it is already named by.
    void MarkDamaged() {
        for (Entry& entry : damaged_) {
            if (entry.used && entry.stamp == unit_.stamp) {
                entry.first = std::min(entry.first, unit_.first);
                entry.last = std::max(entry.last, unit_.last);
                return;
            }
        }
        Entry& slot = damaged_[next_];
        next_ = (next_ + 1) % kRemembered;
        slot = Entry{unit_.stamp, unit_.first, unit_.last, true};
    }

    // Units are handed on within a few packets of the gap: a few suffice.
    static constexpr size_t kRemembered = 8;
    Entry damaged_[kRemembered];
    size_t next_ = 0;
    bool started_ = false;
    uint16_t last_ = 0;
    bool lastEnded_ = true;
    bool haveUnit_ = false;
    Unit unit_;
};

}  // namespace qjwebrtc

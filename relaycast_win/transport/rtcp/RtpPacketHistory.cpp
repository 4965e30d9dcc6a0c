#include "RtpPacketHistory.h"

#include <cstring>

namespace {

size_t RingSize(size_t wanted) {
    size_t n = 1;
    while (n < wanted && n < 32768) n <<= 1;
    return n;
}

}  // namespace

RtpPacketHistory::RtpPacketHistory(size_t slots, size_t slotSize)
    : mask_(RingSize(slots) - 1),
      // A slot records its packet's size in 16 bits.
      slotSize_(slotSize > 65535 ? 65535 : slotSize),
      slots_(new Slot[mask_ + 1]),
      data_(new uint8_t[(mask_ + 1) * slotSize_]) {}

bool RtpPacketHistory::Store(uint16_t sequence, const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0 || size > slotSize_) return false;
    if (!any_) {
        any_ = true;
        newest_ = sequence;
    } else {
        const int16_t ahead = static_cast<int16_t>(uint16_t(sequence - newest_));
        const int32_t distance = ahead < 0 ? -int32_t(ahead) : int32_t(ahead);
        if (size_t(distance) > mask_) {
            Clear();
            any_ = true;
            newest_ = sequence;
        } else if (ahead > 0) {
            newest_ = sequence;
        }
    }
    Slot& slot = slots_[sequence & mask_];
    slot.sequence = sequence;
    slot.size = static_cast<uint16_t>(size);
    slot.used = true;
    slot.resent = false;
    slot.asked = false;
    std::memcpy(data_.get() + (sequence & mask_) * slotSize_, data, size);
    return true;
}

const uint8_t* RtpPacketHistory::Find(uint16_t sequence, size_t* size) const {
    if (!any_ || uint16_t(newest_ - sequence) > mask_) return nullptr;
    const Slot& slot = slots_[sequence & mask_];
    if (!slot.used || slot.sequence != sequence) return nullptr;
    if (size) *size = slot.size;
    return data_.get() + (sequence & mask_) * slotSize_;
}

bool RtpPacketHistory::MarkAsked(uint16_t sequence) {
    if (!Find(sequence, nullptr)) return false;
    Slot& slot = slots_[sequence & mask_];
    const bool first = !slot.asked;
    slot.asked = true;
    return first;
}

bool RtpPacketHistory::ResentWithin(uint16_t sequence, int64_t nowNs, int64_t withinNs) const {
    if (!Find(sequence, nullptr)) return false;
    const Slot& slot = slots_[sequence & mask_];
    return slot.resent && nowNs - slot.resentNs < withinNs;
}

void RtpPacketHistory::MarkResent(uint16_t sequence, int64_t nowNs) {
    if (!Find(sequence, nullptr)) return;
    Slot& slot = slots_[sequence & mask_];
    slot.resent = true;
    slot.resentNs = nowNs;
}

void RtpPacketHistory::Clear() {
    for (size_t i = 0; i <= mask_; ++i) slots_[i].used = false;
    any_ = false;
}

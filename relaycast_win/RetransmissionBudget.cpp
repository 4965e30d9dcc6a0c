/*
 * Keeps a token bucket for one viewer's retransmissions. OnStreamSent adds stream bytes to ten 100
 * ms slots, which Advance rolls forward so that their sum is the last second's bytes. Refill adds
 * tokens at share times that rate, and TrySpend charges a retransmission only when the tokens
 * cover it.
 */
#include "RetransmissionBudget.h"

#include <algorithm>

RetransmissionBudget::RetransmissionBudget(const Limits& limits) : limits_(limits) {
    // Starting full lets the first losses be mended before any stream rate is measured.
    tokens_ = static_cast<double>(limits_.minBurstBytes);
}

void RetransmissionBudget::Advance(int64_t nowNs) {
    const int64_t index = nowNs / kSlotNs;
    if (slotIndex_ < 0) {
        slotIndex_ = index;
        return;
    }
    // Slots that passed without anything sent are emptied; a clock that went back
    // (it never does) changes nothing.
    for (int64_t i = slotIndex_ + 1; i <= index && i <= slotIndex_ + kSlots; ++i) slots_[i % kSlots] = 0;
    if (index > slotIndex_) slotIndex_ = index;
}

uint64_t RetransmissionBudget::StreamBytesPerSecond(int64_t nowNs) {
    Advance(nowNs);
    uint64_t total = 0;
    for (uint64_t bytes : slots_) total += bytes;
    return total;
}

void RetransmissionBudget::OnStreamSent(int64_t nowNs, size_t bytes) {
    Refill(nowNs);
    slots_[slotIndex_ % kSlots] += bytes;
}

void RetransmissionBudget::Refill(int64_t nowNs) {
    const uint64_t rate = std::max(StreamBytesPerSecond(nowNs), limits_.floorBytesPerSecond);
    const double burst = std::max(static_cast<double>(limits_.minBurstBytes),
                                  static_cast<double>(rate) * static_cast<double>(limits_.burstNs) / 1e9);
    if (!started_) {
        started_ = true;
        refilledNs_ = nowNs;
    }
    if (nowNs > refilledNs_) {
        // Example: 100000 B/s at a 0.2 share over 50 ms adds 1000 tokens.
        tokens_ += static_cast<double>(rate) * limits_.share * static_cast<double>(nowNs - refilledNs_) / 1e9;
        refilledNs_ = nowNs;
    }
    // The cap is applied on every refill, so when the rate falls, tokens saved at the higher rate
    // are cut to the new burst room.
    tokens_ = std::min(tokens_, burst);
}

bool RetransmissionBudget::TrySpend(int64_t nowNs, size_t bytes) {
    Refill(nowNs);
    if (tokens_ < static_cast<double>(bytes)) return false;
    tokens_ -= static_cast<double>(bytes);
    return true;
}

#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>

namespace qjwebrtc {

// How long the video jitter buffer waits for a missing packet (asking for it again
// meanwhile) before it gives it up.
//
// The jitter buffer gives each packet a time: its sender's time plus the least delay seen
// of late. It waits for a missing packet until the time of the packet that showed the gap
// plus its wait. That packet may itself come late: on a busy machine (the pupil's, or the
// host's that sends) whole runs of packets come well behind the quickest, and they are
// late by that much when they reach the jitter buffer. Measured with every core busy:
// 250-470 ms for seconds at a time. A fixed wait of 400 ms then left a burst's packets
// less than one round trip to be asked for and sent again, or none: the first request
// already found its packets due, and the whole burst (up to a hundred packets) was given
// up and a key frame asked for.
//
// So the wait is the largest lateness seen of late plus room for a few rounds of request
// and resend (a burst takes two: the sender resends a limited number for one request; a
// resend lost on the way takes another), each round as long as the measured round trip of
// a resend (from the request, its wait for a report slot included, to the resend's
// arrival) and at least the spacing of repeated requests. Never shorter than a quick
// machine's wait on a quiet LAN. The picture is held behind a missing packet from the
// arrival of the packet that shows the gap: for the rounds alone, the lateness is already
// spent. The jitter buffer itself takes the time it gives packets afresh once they come
// more than a second late, so no lateness counts for more than that. A joiner's start is
// the sender's held group, packets of up to a second ago sent at once: they are late by
// design, not by the machine, and are not counted; during the stream's first seconds the
// wait stays a quick machine's, since a longer one there holds back the first picture
// (measured: 0.9-1.15 s instead of 0.12 s for pupils that missed a packet of it, where a
// given-up start costs one key frame). Nothing waits when nothing is missing: the wait
// costs picture delay only while a packet is missing.
//
// Times in ns on one monotonic clock. Not thread-safe: one streaming thread feeds it.
class ResendWait {
public:
    static constexpr int64_t kMs = 1000 * 1000;
    static constexpr int64_t kLeastNs = 400 * kMs;
    static constexpr int64_t kStartNs = kLeastNs;
    static constexpr int64_t kMostLatenessNs = 1000 * kMs;
    static constexpr int kRounds = 4;
    static constexpr int64_t kLeastRoundNs = 50 * kMs;
    static constexpr int64_t kMostRoundNs = 250 * kMs;
    static constexpr int64_t kMostNs = kMostLatenessNs + kRounds * kMostRoundNs;
    // Lateness is remembered this long: a busy machine's late runs come and go within
    // seconds, and the wait must already be long when the next burst comes.
    static constexpr int64_t kMemoryNs = 12000 * kMs;
    // The wait changes in steps of this much: each change is a message on the pipeline's
    // bus, and a few ms either way make no difference.
    static constexpr int64_t kStepNs = 50 * kMs;
    // How long the first packets are watched before the wait follows them.
    static constexpr int64_t kLearningNs = 2000 * kMs;

    // A packet (not a resend) reached the jitter buffer latenessNs after the time the
    // jitter buffer gave it (negative: before it).
    void Arrived(int64_t nowNs, int64_t latenessNs) {
        const int64_t late = std::clamp<int64_t>(latenessNs, 0, kMostLatenessNs);
        if (firstNs_ < 0) firstNs_ = nowNs;
        // The held group a joiner starts with is old by design.
        if (nowNs - firstNs_ < kLearningNs) return;
        const int64_t slot = nowNs / kSlotNs;
        if (slots_.empty() || slots_.back().slot != slot)
            slots_.push_back({slot, late});
        else
            slots_.back().lateNs = std::max(slots_.back().lateNs, late);
    }

    // The jitter buffer's measured round trip of a resend (0: none measured yet).
    void RoundTrip(int64_t roundTripNs) { roundTripNs_ = std::max<int64_t>(roundTripNs, 0); }

    // The largest lateness within the memory.
    int64_t LatenessNs(int64_t nowNs) {
        while (!slots_.empty() && (nowNs / kSlotNs - slots_.front().slot) * kSlotNs > kMemoryNs) slots_.pop_front();
        int64_t late = 0;
        for (const Slot& s : slots_) late = std::max(late, s.lateNs);
        return late;
    }

    int64_t WaitNs(int64_t nowNs) {
        if (firstNs_ < 0 || nowNs - firstNs_ < kLearningNs) return kStartNs;
        const int64_t wanted = LatenessNs(nowNs) + kRounds * std::clamp(roundTripNs_, kLeastRoundNs, kMostRoundNs);
        const int64_t stepped = (wanted + kStepNs - 1) / kStepNs * kStepNs;
        return std::clamp(stepped, kLeastNs, kMostNs);
    }

    int64_t RoundTripNs() const { return roundTripNs_; }

private:
    static constexpr int64_t kSlotNs = 1000 * kMs;
    struct Slot {
        int64_t slot;    // nowNs / kSlotNs
        int64_t lateNs;  // the largest lateness within it
    };
    std::deque<Slot> slots_;
    int64_t roundTripNs_ = 0;
    int64_t firstNs_ = -1;  // when the first packet came
};

}  // namespace qjwebrtc

#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>

namespace qjwebrtc {

// When each picture of a stream is shown. Pictures come as late as the link makes them:
// on a narrow link a key frame takes a quarter of a second or more to cross it (and the
// pictures behind it wait for it), and a packet sent again comes a queue's length later.
// Shown as they come, each such picture leaves the screen still for that long and then
// the ones behind it flash past. Shown instead at the time they were made plus the
// largest lateness seen of late, they keep their pace: the delay is what the link's
// jitter asks for and no more (a few ms on a quiet LAN), and shrinks again once that
// lateness has not come for a while.
//
// Times are in ns: a picture's stream time (its presentation time, which runs at the
// sender's pace) and local monotonic time.
class PlayoutDelay {
public:
    // Lateness is remembered this long: longer than a stream's key-frame interval, so that
    // the delay a key frame asked for is there again for the next one.
    static constexpr int64_t kMemoryNs = 12000ll * 1000 * 1000;
    // A picture later than this (after an outage, or behind a packet waited for and given
    // up) is not the link's jitter: it is shown at once and leaves the delay as it was.
    static constexpr int64_t kLongestDelayNs = 400ll * 1000 * 1000;

    // The local time at which a picture of streamNs, complete at arrivalNs, is due (at or
    // before arrivalNs: show it now). Never earlier than the picture before it.
    int64_t Due(int64_t streamNs, int64_t arrivalNs) {
        const int64_t offset = arrivalNs - streamNs;
        // Right behind the picture before, sooner than half their distance in stream time:
        // one of a run that waited together (behind a late picture, or a held group sent
        // at once to a joining viewer). Each is as late as the run's first, which alone
        // tells the link's jitter; the rest only keep their pace.
        const bool inRun = havePrevious_ && 2 * (arrivalNs - previousArrivalNs_) < streamNs - previousStreamNs_;
        havePrevious_ = true;
        previousArrivalNs_ = arrivalNs;
        previousStreamNs_ = streamNs;
        while (!samples_.empty() && arrivalNs - samples_.front().arrivalNs > kMemoryNs) samples_.pop_front();
        bool keep = !inRun;
        if (keep && !samples_.empty()) {
            const int64_t least = LeastOffset();
            if (least - offset > kLongestDelayNs) {
                // Far quicker than any picture before: the stream's timing changed (it
                // started again, or its first pictures were old ones), and what was learnt
                // of the old one does not hold.
                Reset();
            } else if (offset - least > kLongestDelayNs) {
                // Late beyond the longest delay: shown at once. For longer than catching
                // up after an outage takes, the timing changed the other way.
                if (lateSinceNs_ < 0) lateSinceNs_ = arrivalNs;
                keep = arrivalNs - lateSinceNs_ > kTimingChangeNs;
                if (keep) Reset();
            }
        }
        if (keep) {
            lateSinceNs_ = -1;
            samples_.push_back({arrivalNs, offset});
        }
        if (samples_.empty()) return arrivalNs;
        const int64_t least = LeastOffset();
        int64_t most = least;
        for (const Sample& s : samples_) most = std::max(most, s.offsetNs);
        most = std::min(most, least + kLongestDelayNs);
        delayNs_ = most - least;
        // No picture waits longer than the delay learnt.
        int64_t due = std::min(streamNs + most, arrivalNs + delayNs_);
        if (haveDue_) due = std::max(due, lastDueNs_);
        lastDueNs_ = due;
        haveDue_ = true;
        return due;
    }

    // How long a picture that came the quickest now waits.
    int64_t DelayNs() const { return delayNs_; }

    // The stream starts again (new timing): nothing learnt so far holds.
    void Reset() {
        samples_.clear();
        lateSinceNs_ = -1;
        haveDue_ = false;
        delayNs_ = 0;
    }

private:
    static constexpr int64_t kTimingChangeNs = 1000ll * 1000 * 1000;
    int64_t LeastOffset() const {
        int64_t least = samples_.front().offsetNs;
        for (const Sample& s : samples_) least = std::min(least, s.offsetNs);
        return least;
    }

    struct Sample {
        int64_t arrivalNs;
        int64_t offsetNs;  // arrival less stream time
    };
    std::deque<Sample> samples_;
    int64_t lastDueNs_ = 0;
    bool haveDue_ = false;
    int64_t delayNs_ = 0;
    bool havePrevious_ = false;
    int64_t previousArrivalNs_ = 0;
    int64_t previousStreamNs_ = 0;
    int64_t lateSinceNs_ = -1;  // arrival of the first of the pictures late beyond the longest delay
};

}  // namespace qjwebrtc

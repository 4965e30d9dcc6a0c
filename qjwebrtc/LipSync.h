#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

namespace qjwebrtc {

// Sound and picture of one connection, played by their time stamps against one clock
// with one delay. The RTP session ties both streams' stream times to the sender's clock
// (its sender reports), so a picture and the sound made with it carry the same stream
// time; each stream then has its own lag, how long after its stream time it can be
// played (the picture's from its playout delay, a key frame crossing a narrow link; the
// sound's from the lateness of its packets). Both play at the later of the two lags:
// sound is never put out as it comes (late sound then stays late, and a queue that
// filled once is never emptied), and pictures wait for the sound only while sound comes.
//
// Times in ns on the local monotonic clock, which is the pipeline's clock; a stream time
// is placed on it by adding the pipeline's base time ("clock time" below).
class LipSync {
public:
    static constexpr int64_t kMs = 1000 * 1000;
    // Sound that has not come for this long is not waited for (the host stopped sharing
    // it, or never did).
    static constexpr int64_t kSoundGoneNs = 500 * kMs;
    // Sound plays this much behind the latest of its packets of late: room for a packet a
    // little later than those.
    static constexpr int64_t kSoundMarginNs = 20 * kMs;
    // The sound's delay moves only by steps at least this large: each move skips or
    // stretches the sound a little.
    static constexpr int64_t kStepNs = 15 * kMs;
    static constexpr int64_t kUnknown = std::numeric_limits<int64_t>::min();

    // Video thread: a picture whose stream time is at clockNs, due at ownDueNs by the
    // picture's own playout delay, which now puts pictures videoLagNs behind their clock
    // time. Returns when it is shown.
    int64_t PictureDue(int64_t clockNs, int64_t ownDueNs, int64_t videoLagNs, int64_t nowNs) {
        videoLagNs_.store(videoLagNs);
        const int64_t heard = soundHeardNs_.load();
        if (heard == kUnknown || nowNs - heard > kSoundGoneNs) return ownDueNs;
        return std::max(ownDueNs, clockNs + soundDelayNs_.load());
    }

    // Sound's streaming thread: sound comes soundLagNs behind its clock time of late.
    // Returns how far behind its clock time sound is played.
    int64_t SoundDelay(int64_t soundLagNs, int64_t nowNs) {
        soundHeardNs_.store(nowNs);
        int64_t target = soundLagNs + kSoundMarginNs;
        const int64_t video = videoLagNs_.load();
        if (video != kUnknown) target = std::max(target, video);
        const int64_t applied = soundDelayNs_.load();
        if (!soundSet_ || target - applied >= kStepNs || applied - target >= kStepNs) {
            soundSet_ = true;
            soundDelayNs_.store(target);
            return target;
        }
        return applied;
    }

    int64_t SoundDelayNs() const { return soundDelayNs_.load(); }

private:
    std::atomic<int64_t> videoLagNs_{kUnknown};
    std::atomic<int64_t> soundHeardNs_{kUnknown};
    std::atomic<int64_t> soundDelayNs_{0};
    bool soundSet_ = false;  // sound's streaming thread only
};

}  // namespace qjwebrtc

/*
 * Keeps one input's sound as two planar float queues whose first sample plays at audioTs_ on the
 * audio clock. PushAudio, on the producer's thread, converts each packet to 48 kHz stereo planar
 * float, moves its stamp onto the audio clock and either appends it or places it at its offset.
 * Each tick the mixer calls Render, then MixInto when mixing, then Discard, which removes mixed
 * sound and advances audioTs_; lock_ guards the queues between the two sides.
 */
#include "AudioSource.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "AudioMixer.h"
#include "AudioTime.h"

namespace {

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

constexpr uint64_t kDirectRangeNs = 2000000000ULL;
constexpr uint64_t kSmoothingNs = 70000000ULL;

}  // namespace

AudioSource::AudioSource() : resampler_(48000, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLTP), clock_(AudioNowNs) {
    MutexInit(&lock_);
    for (auto& plane : outputPlanes_) plane = static_cast<float*>(std::calloc(kWindowFrames, sizeof(float)));
}

AudioSource::~AudioSource() {
    for (auto& plane : outputPlanes_) std::free(plane);
    MutexDestroy(&lock_);
}

uint64_t AudioSource::AudioTs() {
    MutexGuard guard(&lock_);
    return audioTs_;
}

uint64_t AudioSource::BufferedEndTs() {
    MutexGuard guard(&lock_);
    if (audioTs_ == 0) return 0;
    return audioTs_ + FramesToNs(inputBuffers_[0].Size() / sizeof(float));
}

size_t AudioSource::BufferedBytes() {
    MutexGuard guard(&lock_);
    return inputBuffers_[0].Size();
}

void AudioSource::PushAudio(uint64_t timestamp, const uint8_t* data, int frames, int sampleRate,
                            uint64_t channelLayout, int sampleFormat) {
    const uint8_t* planes[8] = {data};
    AVFrame* out = resampler_.Resample(planes, frames, sampleRate, channelLayout, sampleFormat);
    // A packet that cannot be converted is skipped: nothing of it can be filed.
    if (!out) return;
    const uint64_t n = static_cast<uint64_t>(out->nb_samples);
    const uint64_t now = clock_();
    const uint64_t stamped = timestamp;
    uint64_t ts = timestamp;
    bool direct = false;

    // A stamp within 2 s of now is read as the audio clock itself and needs no adjustment.
    if (Distance(ts, now) < kDirectRangeNs) {
        timingAdjust_ = 0;
        timingSet_ = true;
        direct = true;
    }
    if (!timingSet_) {
        // Stamps of another clock are moved onto ours: the adjustment maps this packet to now.
        timingSet_ = true;
        timingAdjust_ = now - ts;
    } else if (nextAudioTsMin_ != 0) {
        uint64_t d = Distance(nextAudioTsMin_, ts);
        if (d > kDirectRangeNs && !direct) {
            HandleTimestampJump(nextAudioTsMin_, ts, d, now);
        } else if (d < kSmoothingNs) {
            ts = nextAudioTsMin_;
        }
    }

    lastAudioTs_ = ts;
    nextAudioTsMin_ = ts + FramesToNs(n);
    ts += timingAdjust_;

    MutexLock(&lock_);
    bool push = false;
    // On the audio clock, a packet within 70 ms of where the last one ended is appended; one more
    // than 2 s off re-anchors the adjustment to now; anything between is placed by its offset.
    if (nextAudioSysTsMin_ == ts) {
        push = true;
    } else if (nextAudioSysTsMin_ != 0) {
        uint64_t d = Distance(nextAudioSysTsMin_, ts);
        if (d < kSmoothingNs) {
            push = true;
        } else if (d > kDirectRangeNs) {
            timingSet_ = true;
            timingAdjust_ = now - stamped;
            ts = stamped + timingAdjust_;
        }
    }
    nextAudioSysTsMin_ = nextAudioTsMin_ + timingAdjust_;

    const size_t bytes = static_cast<size_t>(n) * sizeof(float);
    if (push && audioTs_ != 0) {
        if (inputBuffers_[0].Size() + bytes <= kMaxBufferBytes) {
            for (int c = 0; c < 2; ++c) inputBuffers_[c].PushBack(out->data[c], bytes);
        }
    } else {
        // The queues begin at audioTs_, so an empty source or an earlier packet restarts them at
        // this packet.
        if (audioTs_ == 0 || ts < audioTs_) ResetAudioData(ts);
        // Example: a packet 10 ms after audioTs_ lands 480 frames in, at byte 1920; whatever was
        // buffered past its end is popped off the back.
        const size_t offset = sizeof(float) * static_cast<size_t>(NsToFrames(ts - audioTs_));
        if (offset + bytes <= kMaxBufferBytes) {
            for (int c = 0; c < 2; ++c) {
                inputBuffers_[c].Place(offset, out->data[c], bytes);
                inputBuffers_[c].PopBack(nullptr, inputBuffers_[c].Size() - (offset + bytes));
            }
        }
    }
    av_frame_free(&out);
    MutexUnlock(&lock_);
}

void AudioSource::HandleTimestampJump(uint64_t expected, uint64_t ts, uint64_t diff, uint64_t now) {
    std::fprintf(stderr, "Timestamp for audio source jumped by '%llu', expected value %llu, input value %llu\n",
                 static_cast<unsigned long long>(diff), static_cast<unsigned long long>(expected),
                 static_cast<unsigned long long>(ts));
    // Called before PushAudio takes lock_, so it locks by itself; the reset sets
    // nextAudioSysTsMin_ to now, so the packet that jumped is then appended as the first sound at
    // now.
    MutexGuard guard(&lock_);
    timingSet_ = true;
    timingAdjust_ = now - ts;
    ResetAudioData(now);
}

void AudioSource::ResetAudioData(uint64_t t) {
    inputBuffers_[0].Clear();
    inputBuffers_[1].Clear();
    audioTs_ = t;
    nextAudioSysTsMin_ = t;
}

void AudioSource::Render(size_t bytes) {
    if (bytes > kWindowFrames * sizeof(float)) bytes = kWindowFrames * sizeof(float);
    MutexGuard guard(&lock_);
    // Render only copies the front of the queues and Discard removes it later; too little sound
    // sets pending_ and leaves the output planes as they were.
    if (audioTs_ == 0 || inputBuffers_[0].Size() < bytes) {
        pending_ = true;
        return;
    }
    for (int c = 0; c < 2; ++c) inputBuffers_[c].PeekFront(outputPlanes_[c], bytes);
    pending_ = false;
}

void AudioSource::MixInto(float* const mix[2], const TimestampWindow& window) {
    MutexGuard guard(&lock_);
    if (audioTs_ == 0) return;
    if (audioTs_ < window.start || audioTs_ >= window.end) return;
    size_t start = 0;
    size_t count = kWindowFrames;
    // Example: sound that starts 10 ms into the window is added from frame 480 of the mix.
    if (audioTs_ != window.start) {
        start = static_cast<size_t>(NsToFrames(audioTs_ - window.start));
        if (start >= static_cast<size_t>(kWindowFrames)) return;
        count = kWindowFrames - start;
    }
    for (int c = 0; c < 2; ++c) {
        for (size_t i = 0; i < count; ++i) mix[c][start + i] += outputPlanes_[c][i];
    }
}

void AudioSource::Discard(const TimestampWindow& window, const AudioMixer& mixer) {
    MutexGuard guard(&lock_);
    if (window.end <= audioTs_) return;
    // Sound here starts before this window: a stalled source is reset, and at the maximum delay
    // its backlog is dropped so it catches up.
    if (audioTs_ < window.start - 1) {
        if (pending_ && inputBuffers_[0].Size() < kWindowFrames * sizeof(float) && DiscardIfStopped()) return;
        if (mixer.TotalBufferingTicks() == AudioMixer::kMaxBufferingTicks) IgnoreAudio();
        return;
    }
    size_t count = kWindowFrames;
    if (audioTs_ != window.start && audioTs_ != window.start - 1) {
        size_t start = static_cast<size_t>(NsToFrames(audioTs_ - window.start));
        if (start >= static_cast<size_t>(kWindowFrames)) return;
        count = kWindowFrames - start;
    }
    if (inputBuffers_[0].Size() < count * sizeof(float)) {
        if (DiscardIfStopped()) return;
    } else {
        for (int c = 0; c < 2; ++c) inputBuffers_[c].PopFront(nullptr, count * sizeof(float));
        lastInputBufSize_ = 0;
        pendingStop_ = false;
    }
    // The start moves to the window's end even when too little was buffered to pop.
    audioTs_ = window.end;
}

// Stalled means three calls in a row see the same non-empty size: the first records it, the second
// sets pendingStop_, the third clears the queues and sets audioTs_ to 0.
bool AudioSource::DiscardIfStopped() {
    size_t s = inputBuffers_[0].Size();
    if (s == 0) return false;
    if (s != lastInputBufSize_) {
        lastInputBufSize_ = s;
        return false;
    }
    if (!pendingStop_) {
        pendingStop_ = true;
        return false;
    }
    inputBuffers_[0].Clear();
    inputBuffers_[1].Clear();
    pendingStop_ = false;
    audioTs_ = 0;
    lastInputBufSize_ = 0;
    return true;
}

void AudioSource::IgnoreAudio() {
    size_t n = inputBuffers_[0].Size() / sizeof(float);
    if (n == 0) return;
    inputBuffers_[0].Clear();
    inputBuffers_[1].Clear();
    lastInputBufSize_ = 0;
    // Example: 4800 dropped frames move the start ahead by 100 ms.
    audioTs_ += FramesToNs(n);
}

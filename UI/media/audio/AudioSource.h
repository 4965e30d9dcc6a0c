// Base of every sound source of the mixer. A capture thread hands it packets of any
// format stamped with their capture time; they are converted to 48 kHz stereo planar float
// and filed into per-channel ring buffers at the position their stamp gives. The mixer
// thread reads them one 1024-sample window at a time.
#pragma once

#include <cstdint>
#include <string>

#include "AudioResampler.h"
#include "CircleBuffer.h"
#include "ThreadUtil.h"
#include "TimestampWindow.h"

class AudioMixer;

class AudioSource {
public:
    using Clock = uint64_t (*)();

    AudioSource();
    virtual ~AudioSource();
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    virtual void SetDevice(const std::string& deviceId) = 0;
    virtual bool IsActive() = 0;

    // Capture thread: one packet of interleaved samples.
    void PushAudio(uint64_t timestamp, const uint8_t* data, int frames, int sampleRate, uint64_t channelLayout,
                   int sampleFormat);

    // Mixer thread (under the mixer's list lock).
    void Render(size_t bytes);
    void MixInto(float* const mix[2], const TimestampWindow& window);
    void Discard(const TimestampWindow& window, const AudioMixer& mixer);
    bool Pending() const { return pending_; }
    uint64_t AudioTs();
    // Where the samples held end on the time line (0: none held).
    uint64_t BufferedEndTs();

    // The clock the source compares stamps against; the monotonic clock unless a test
    // drives the time line itself.
    void SetClock(Clock clock) { clock_ = clock; }
    // Bytes held per channel (for tests and diagnostics).
    size_t BufferedBytes();

    static constexpr size_t kMaxBufferBytes = 4096000;
    static constexpr int kWindowFrames = 1024;

private:
    void HandleTimestampJump(uint64_t expected, uint64_t ts, uint64_t diff, uint64_t now);
    void ResetAudioData(uint64_t t);
    bool DiscardIfStopped();
    void IgnoreAudio();

    AudioResampler resampler_;
    bool timingSet_ = false;
    uint64_t timingAdjust_ = 0;
    uint64_t lastAudioTs_ = 0;
    uint64_t nextAudioTsMin_ = 0;
    uint64_t nextAudioSysTsMin_ = 0;
    size_t lastInputBufSize_ = 0;
    uint64_t audioTs_ = 0;
    CircleBuffer inputBuffers_[2];
    Mutex lock_;
    bool pending_ = false;
    bool pendingStop_ = false;
    float* outputPlanes_[2] = {nullptr, nullptr};
    Clock clock_;
};

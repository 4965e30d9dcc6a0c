// Mixes the sound of its sources into 1024-frame blocks of 48 kHz stereo planar float,
// stamped with their start time on the audio clock. A thread of its own wakes about every
// 20 ms and produces every block whose end time has passed. A source that lags behind the
// block being mixed delays the whole output by whole blocks (at most 45) instead of
// leaving holes. That delay is given back a block at a time once every source has been
// that far ahead for a while: one late packet on a busy machine (a capture thread woken
// late) would otherwise hold every later sound back for the rest of the mixer's life,
// and with each such packet the sound falls further behind the picture.
#pragma once

#include <cstdint>
#include <list>

#include "AudioOutputCallback.h"
#include "CircleBuffer.h"
#include "ThreadUtil.h"
#include "TimestampWindow.h"

class AudioSource;

class AudioMixer {
public:
    static constexpr int kMaxBufferingTicks = 45;
    static constexpr int kBlockFrames = 1024;
    // A block of delay goes once every source had at least this many blocks more than
    // the block being mixed at every tick for this long (one left as room).
    static constexpr int kSpareBlocksToShrink = 2;
    static constexpr int kShrinkAfterTicks = 235;  // about 5 s

    // runThread false: no mixer thread; the caller drives MixTick itself (tests with a
    // clock of their own).
    explicit AudioMixer(AudioOutputCallback* output, bool runThread = true);
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // The mixer does not own the sources; the owner destroys the mixer first.
    void AddSource(AudioSource* source);

    // Mixes and delivers the block of one window.
    void MixTick(uint64_t start, uint64_t end);

    int TotalBufferingTicks() const { return totalBufferingTicks_; }
    int BufferingWaitTicks() const { return bufferingWaitTicks_; }

private:
    static void ThreadEntry(void* self);
    void MixThread();
    bool MixSources(uint64_t start, uint64_t end, uint64_t* outTs);
    void FindMinTimestamp(uint64_t* minTs);
    void AddBuffering(TimestampWindow* ts, uint64_t minTs);
    // After a block was mixed: the delay shrinks by a block when sources stayed ahead.
    void ShrinkBuffering(const TimestampWindow& mixed);
    bool StopRequested();

    AudioOutputCallback* output_;
    Mutex stopLock_;
    CondVar stopCond_;
    bool stop_ = false;
    ThreadHandle thread_ = 0;
    float* mixBuffers_[2] = {nullptr, nullptr};
    std::list<AudioSource*> sources_;
    Mutex sourcesLock_;
    uint64_t bufferedTs_ = 0;
    CircleBuffer bufferedWindows_;
    int bufferingWaitTicks_ = 0;
    int totalBufferingTicks_ = 0;
    int spareTicks_ = 0;  // ticks in a row every source was kSpareBlocksToShrink ahead
};

/*
 * Runs the mix loop. The thread turns elapsed audio-clock time into 1024-frame windows, and
 * MixTick zeroes the two planes, lets MixSources fill them, clamps them and hands the block to the
 * output. MixSources keeps a queue of windows and mixes its front one, so windows that
 * AddBuffering pushes at the front make the output run that many blocks behind, and
 * ShrinkBuffering takes one out again. sourcesLock_ guards the source list during each tick;
 * stopLock_ and stopCond_ carry the stop request.
 */
#include "AudioMixer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AudioSource.h"
#include "AudioTime.h"

AudioMixer::AudioMixer(AudioOutputCallback* output, bool runThread) : output_(output) {
    MutexInit(&stopLock_);
    CondInit(&stopCond_);
    MutexInit(&sourcesLock_);
    for (auto& buffer : mixBuffers_) buffer = static_cast<float*>(std::calloc(kBlockFrames, sizeof(float)));
    if (runThread) ThreadCreate(&thread_, ThreadEntry, this);
}

// Stop is set under the lock and broadcast so a thread in its timed wait returns at once; the join
// comes before the buffers are freed because MixTick writes into them.
AudioMixer::~AudioMixer() {
    MutexLock(&stopLock_);
    stop_ = true;
    CondBroadcast(&stopCond_);
    MutexUnlock(&stopLock_);
    ThreadJoin(&thread_);
    for (auto& buffer : mixBuffers_) std::free(buffer);
    bufferedWindows_.Free();
    sources_.clear();
    MutexDestroy(&sourcesLock_);
    CondDestroy(&stopCond_);
    MutexDestroy(&stopLock_);
}

void AudioMixer::AddSource(AudioSource* source) {
    if (!source) return;
    MutexGuard guard(&sourcesLock_);
    sources_.push_back(source);
}

void AudioMixer::ThreadEntry(void* self) { static_cast<AudioMixer*>(self)->MixThread(); }

bool AudioMixer::StopRequested() {
    MutexGuard guard(&stopLock_);
    return stop_;
}

void AudioMixer::MixThread() {
    const uint64_t startTime = AudioNowNs();
    uint64_t prevTime = startTime;
    uint64_t audioTime = startTime;
    uint64_t samples = 0;
    // The destructor may have asked to stop before the thread first ran.
    if (StopRequested()) return;
    for (;;) {
        // The wait doubles as the stop signal, so destruction never waits a whole period.
        MutexLock(&stopLock_);
        if (!stop_) CondTimedWait(&stopCond_, &stopLock_, 20);
        bool stop = stop_;
        MutexUnlock(&stopLock_);
        if (stop) return;
        const uint64_t cur = AudioNowNs();
        // Block times come from the start time and the sample count, so rounding never drifts.
        while (audioTime <= cur) {
            samples += kBlockFrames;
            audioTime = startTime + FramesToNs(samples);
            MixTick(prevTime, audioTime);
            prevTime = audioTime;
        }
    }
}

void AudioMixer::MixTick(uint64_t start, uint64_t end) {
    std::memset(mixBuffers_[0], 0, kBlockFrames * sizeof(float));
    std::memset(mixBuffers_[1], 0, kBlockFrames * sizeof(float));
    uint64_t outTs = 0;
    if (!MixSources(start, end, &outTs)) return;
    for (auto* buffer : mixBuffers_) {
        // Sources are summed without scaling, so the clamp keeps each sample within [-1, 1].
        for (int i = 0; i < kBlockFrames; ++i) buffer[i] = std::max(std::min(buffer[i], 1.0f), -1.0f);
    }
    if (output_) {
        AudioBlock block;
        block.planes = mixBuffers_;
        block.frames = kBlockFrames;
        block.timestamp = outTs;
        output_->OnAudio(block);
    }
}

bool AudioMixer::MixSources(uint64_t start, uint64_t end, uint64_t* outTs) {
    TimestampWindow current{start, end};
    // The new window joins the back of the queue and the front one is mixed; with no delay the
    // queue holds only the new one.
    bufferedWindows_.PushBack(&current, sizeof(current));
    TimestampWindow ts;
    bufferedWindows_.PeekFront(&ts, sizeof(ts));
    uint64_t minTs = ts.start;

    MutexLock(&sourcesLock_);
    for (AudioSource* source : sources_) source->Render(kBlockFrames * sizeof(float));
    FindMinTimestamp(&minTs);
    if (minTs < ts.start) AddBuffering(&ts, minTs);
    if (bufferingWaitTicks_ == 0) {
        for (AudioSource* source : sources_) {
            if (!source->Pending()) source->MixInto(mixBuffers_, ts);
        }
    }
    for (AudioSource* source : sources_) source->Discard(ts, *this);
    if (bufferingWaitTicks_ == 0) ShrinkBuffering(ts);
    MutexUnlock(&sourcesLock_);

    bufferedWindows_.PopFront(nullptr, sizeof(TimestampWindow));
    *outTs = ts.start;
    // While wait ticks remain nothing is delivered: with two blocks of delay, the tick that adds
    // them and the next return false, and the third mixes the window that was current two ticks
    // earlier.
    if (bufferingWaitTicks_ > 0) {
        --bufferingWaitTicks_;
        return false;
    }
    return true;
}

void AudioMixer::FindMinTimestamp(uint64_t* minTs) {
    for (AudioSource* source : sources_) {
        if (source->Pending()) continue;
        uint64_t ts = source->AudioTs();
        if (ts != 0 && ts < *minTs) *minTs = ts;
    }
}

void AudioMixer::ShrinkBuffering(const TimestampWindow& mixed) {
    if (totalBufferingTicks_ == 0 || sources_.empty()) {
        spareTicks_ = 0;
        return;
    }
    // Example: a window ending at E needs every source buffered up to at least E + 42.7 ms (2048
    // frames); a source with no data start reports 0 and so blocks the shrink.
    const uint64_t spare = mixed.end + FramesToNs(static_cast<uint64_t>(kSpareBlocksToShrink) * kBlockFrames);
    for (AudioSource* source : sources_) {
        if (source->BufferedEndTs() < spare) {
            spareTicks_ = 0;
            return;
        }
    }
    // The mixed window is still at the front; the one after it is skipped: its block of
    // sound is dropped (21 ms, once in a while), and every later block comes a block
    // sooner.
    if (++spareTicks_ < kShrinkAfterTicks || bufferedWindows_.Size() < 2 * sizeof(TimestampWindow)) return;
    spareTicks_ = 0;
    bufferedWindows_.PopFront(nullptr, sizeof(TimestampWindow));
    TimestampWindow skipped;
    bufferedWindows_.PeekFront(&skipped, sizeof(skipped));
    bufferedWindows_.PopFront(nullptr, sizeof(TimestampWindow));
    bufferedWindows_.PushFront(&mixed, sizeof(mixed));
    for (AudioSource* source : sources_) source->Discard(skipped, *this);
    --totalBufferingTicks_;
    std::fprintf(stderr, "audio mixer: sound delay now %d ms\n",
                 static_cast<int>(FramesToNs(static_cast<uint64_t>(totalBufferingTicks_) * kBlockFrames) / 1000000));
}

void AudioMixer::AddBuffering(TimestampWindow* ts, uint64_t minTs) {
    if (totalBufferingTicks_ == kMaxBufferingTicks) return;
    if (bufferingWaitTicks_ == 0) bufferedTs_ = ts->start;
    // Example: a window start 30 ms after the earliest source stamp is 1440 frames, rounded up to
    // 2 blocks, so two 21.3 ms windows are pushed before the front and the output falls two blocks
    // behind.
    uint64_t wholeBlocks = (NsToFrames(ts->start - minTs) + kBlockFrames - 1) / kBlockFrames;
    // More than the maximum is cut to it below anyway; capping first keeps the count in range.
    int ticks = static_cast<int>(std::min<uint64_t>(wholeBlocks, kMaxBufferingTicks));
    totalBufferingTicks_ += ticks;
    if (totalBufferingTicks_ >= kMaxBufferingTicks) {
        ticks -= totalBufferingTicks_ - kMaxBufferingTicks;
        totalBufferingTicks_ = kMaxBufferingTicks;
    }
    TimestampWindow w;
    // New windows go before those still waiting: bufferedTs_ is the start of the first window that
    // had to wait, and each added window ends where the previous one began.
    w.start = bufferedTs_ - FramesToNs(static_cast<uint64_t>(bufferingWaitTicks_) * kBlockFrames);
    for (int i = 0; i < ticks; ++i) {
        ++bufferingWaitTicks_;
        w.end = w.start;
        w.start = bufferedTs_ - FramesToNs(static_cast<uint64_t>(bufferingWaitTicks_) * kBlockFrames);
        bufferedWindows_.PushFront(&w, sizeof(w));
    }
    if (ticks > 0) *ts = w;
    if (ticks > 0)
        std::fprintf(stderr, "audio mixer: a source came late, sound delay now %d ms\n",
                     static_cast<int>(FramesToNs(static_cast<uint64_t>(totalBufferingTicks_) * kBlockFrames) / 1000000));
}

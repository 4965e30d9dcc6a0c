// The encode pipeline between the recorder's inputs and its writer. Producers only clone
// frames into two bounded queues (10 pictures, about 5 s of audio blocks); two encoder
// threads take them out, encode them and hand the packets to the writer. Producers never
// wait: they are the capture and mixer threads of the live stream, which must not slow
// down for the file.
//
// Pictures: the video encoder thread, and the codec's slice threads, run at a lower
// priority than the live stream, which comes first on a busy machine. A picture that
// finds the queue full is left out of the file (each keeps its own time stamp, so the
// file still plays at the right speed).
//
// Sound: its packets are timed by their count of samples, so every block the mixer gave
// must reach the file, or all sound after a lost one would play early and the track end
// short of the pictures. Sound costs a few percent of one core, so its thread keeps the
// live stream's priority: at the lower one, three busy processes per core starved it and
// its queue overflowed. A block that still finds no room (a stalled machine) is replaced
// by silence of its length in the file. Audio is held back while it is ahead of the last
// encoded picture, so it never runs ahead of the video in the file - but only while its
// queue has room to spare, and not once pictures have stopped coming (the shared window
// closed). The audio thread waits for the video thread's signal, not in a loop of short
// sleeps.
//
// Stop completes the sound and the pictures within a bound, also on a busy machine where
// the lowered video thread may need seconds for the picture it is encoding: what is
// still queued is handed to the codec by the calling thread (pictures within a budget,
// which the time of one picture on the lowered slice threads may overrun), and a video thread that does not finish its picture soon is left to finish it
// alone - its output then comes after the file is complete and is left out, and the last
// picture in the file lasts until the end. Join waits for it. Drops of either kind are
// counted and logged once per recording.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "FrameQueue.h"
#include "ThreadUtil.h"

struct AVFrame;
class FFmpegWriter;
class RecordVideoEncoder;
class RecordAudioEncoder;

class RecordEncoder {
public:
    static constexpr size_t kVideoQueueCapacity = 10;
    static constexpr size_t kAudioQueueCapacity = 250;
    // Audio no longer waits for the video once its queue is this full.
    static constexpr size_t kAudioWaitLimit = kAudioQueueCapacity / 2;
    // How long Stop waits for the video thread to finish the picture it is encoding.
    static constexpr int64_t kVideoHandOverMs = 200;
    // What Stop still spends on queued pictures; those left then are left out (the last
    // one encoded lasts until the end).
    static constexpr int64_t kStopPicturesBudgetMs = 250;
    // Silence put in for lost sound goes in pieces of at most this many samples.
    static constexpr int kSilencePieceSamples = 48000;
    // Nice steps the video thread and the codec's threads run below the live stream. A
    // 1080p picture costs x264 some 7 ms, 14 % of a core at 20 a second. One thread five
    // steps down kept under half of the pictures with more busy programs than cores (a
    // fifth on a machine loaded further still); at ten about a tenth. Three steps with
    // the codec's threads below (about half a contended core's share each) kept two
    // thirds on that heavily loaded machine, and still leave the live stream first.
    static constexpr int kVideoNiceSteps = 3;
    // The codec's threads, which encode a picture's slices side by side at that priority:
    // each picture still comes out at once. (Threads on whole pictures kept a few more
    // but hold pictures back, which a stop then waits for at the lowered priority.)
    static int VideoThreads();
    // Audio stops waiting for the video once no picture has come in for this long.
    static constexpr int64_t kVideoStallMs = 1000;
    // How often waiting audio looks again without a signal.
    static constexpr int64_t kAudioRecheckMs = 10;

    explicit RecordEncoder(FFmpegWriter* writer);
    ~RecordEncoder();
    RecordEncoder(const RecordEncoder&) = delete;
    RecordEncoder& operator=(const RecordEncoder&) = delete;

    void Start();
    // Other bounds for Stop than kVideoHandOverMs and kStopPicturesBudgetMs (tests that
    // want every picture in the file however slow the machine).
    void SetStopLimits(int64_t handOverMs, int64_t picturesBudgetMs) {
        handOverMs_ = handOverMs;
        picturesBudgetMs_ = picturesBudgetMs;
    }
    // Capture thread, before it prepares a picture: false when the picture would find
    // no room, and it is then counted as left out of the file.
    bool AcceptsVideo();
    void PushVideo(const AVFrame* frame);
    void PushAudio(const AVFrame* frame);
    int64_t DroppedPictures() const { return droppedPictures_; }
    int64_t DroppedAudioBlocks() const { return droppedAudio_; }
    size_t QueuedPictures() { return videoQueue_.Size(); }
    // Ends the pipeline within a bound: the audio thread joined, the sound still queued
    // encoded, and - when the video thread hands over in time - the pictures still queued
    // (within a budget); both encoders flushed. The writer may then be finished.
    void Stop();
    // Waits for a video thread that Stop left to finish its picture; after it the codecs
    // are free.
    void Join();

    bool HasThreads() const { return videoThread_ != 0 || audioThread_ != 0; }

private:
    static void VideoThreadEntry(void* self);
    static void AudioThreadEntry(void* self);
    void VideoEncodeThread();
    void AudioEncodeThread();
    bool AudioMustWait(const AVFrame* block);
    void CountDroppedPicture();
    // Mixer thread: queues silence for the sound lost so far; false while there is no room.
    bool QueueMissingSound(const AVFrame* like);
    // Stopping thread: encodes what the queue still holds (pictures until deadlineNs),
    // then flushes the encoder.
    void FinishPictures(int64_t deadlineNs);
    void FinishSound();
    // Video thread: wakes the audio thread when it waits for the video.
    void VideoProgressed();

    std::unique_ptr<RecordVideoEncoder> videoEncoder_;
    std::unique_ptr<RecordAudioEncoder> audioEncoder_;
    FFmpegWriter* writer_;
    std::atomic<bool> stop_{true};
    ThreadHandle videoThread_ = 0;
    ThreadHandle audioThread_ = 0;
    FrameQueue videoQueue_;
    FrameQueue audioQueue_;
    // Monotonic time of the last picture that entered the pipeline; 0 before the first.
    std::atomic<int64_t> lastVideoInputNs_{0};
    std::atomic<int64_t> offeredPictures_{0};
    std::atomic<int64_t> droppedPictures_{0};
    std::atomic<int64_t> droppedAudio_{0};
    // Samples of sound lost and not yet replaced by silence, and a frame of the lost
    // sound's format: written by the mixer thread, read by Stop once it no longer pushes.
    int64_t missingSamples_ = 0;
    AVFrame* lostSoundShape_ = nullptr;
    std::mutex videoProgressLock_;
    std::condition_variable videoProgress_;
    // The video thread has left its loop: its codec is free for the stopping thread.
    bool videoThreadDone_ = false;
    int64_t handOverMs_ = kVideoHandOverMs;
    int64_t picturesBudgetMs_ = kStopPicturesBudgetMs;
};

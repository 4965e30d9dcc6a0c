// The encode pipeline between the recorder's inputs and its writer. Producers only clone
// frames into two bounded queues (10 pictures, about 5 s of audio blocks); two encoder
// threads take them out, encode them and hand the packets to the writer. They run at a
// lower priority than the live stream, which comes first on a busy machine. Producers never
// wait: they are the capture and mixer threads of the live stream, which must not slow
// down for the file. A picture that finds the queue full is left out of the file (each
// keeps its own time stamp, so the file still plays at the right speed); so is a block of
// sound, which only a stalled encoder makes happen. Both are counted and logged once per
// recording. Audio is held back while it is ahead of the last encoded picture, so it
// never runs ahead of the video in the file - unless pictures have stopped coming (the
// shared window closed): then audio goes on alone rather than waiting for video that
// will not come. The audio thread waits for the video thread's signal, not in a loop of
// short sleeps, which kept a core a quarter busy for as long as a recording with sound ran.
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
    // How long Stop waits for room for its end markers.
    static constexpr int64_t kPushWaitMs = 500;
    // Audio stops waiting for the video once no picture has come in for this long.
    static constexpr int64_t kVideoStallMs = 1000;
    // How often waiting audio looks again without a signal.
    static constexpr int64_t kAudioRecheckMs = 10;

    explicit RecordEncoder(FFmpegWriter* writer);
    ~RecordEncoder();
    RecordEncoder(const RecordEncoder&) = delete;
    RecordEncoder& operator=(const RecordEncoder&) = delete;

    void Start();
    // Capture thread, before it prepares a picture: false when the picture would find
    // no room, and it is then counted as left out of the file.
    bool AcceptsVideo();
    void PushVideo(const AVFrame* frame);
    void PushAudio(const AVFrame* frame);
    int64_t DroppedPictures() const { return droppedPictures_; }
    int64_t DroppedAudioBlocks() const { return droppedAudio_; }
    size_t QueuedPictures() { return videoQueue_.Size(); }
    // Encodes everything queued, flushes both encoders and joins the threads.
    void Stop();

    bool HasThreads() const { return videoThread_ != 0 || audioThread_ != 0; }

private:
    static void VideoThreadEntry(void* self);
    static void AudioThreadEntry(void* self);
    void VideoEncodeThread();
    void AudioEncodeThread();
    bool AudioMustWait(const AVFrame* block);
    void CountDroppedPicture();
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
    std::atomic<int64_t> pushedPictures_{0};
    std::atomic<int64_t> droppedPictures_{0};
    std::atomic<int64_t> droppedAudio_{0};
    std::mutex videoProgressLock_;
    std::condition_variable videoProgress_;
};

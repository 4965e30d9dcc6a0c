// The encode pipeline between the recorder's inputs and its writer. Producers only clone
// frames into two bounded queues (10 pictures, 50 audio blocks); two encoder threads take
// them out, encode them and hand the packets to the writer. Audio is held back while it is
// ahead of the last encoded picture, so it never runs ahead of the video in the file -
// unless pictures have stopped coming (the shared window closed): then audio goes on alone
// rather than waiting for video that will not come.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "FrameQueue.h"
#include "ThreadUtil.h"

struct AVFrame;
class FFmpegWriter;
class RecordVideoEncoder;
class RecordAudioEncoder;

class RecordEncoder {
public:
    static constexpr size_t kVideoQueueCapacity = 10;
    static constexpr size_t kAudioQueueCapacity = 50;
    static constexpr int64_t kPushWaitMs = 500;
    // Audio stops waiting for the video once no picture has come in for this long.
    static constexpr int64_t kVideoStallMs = 1000;

    explicit RecordEncoder(FFmpegWriter* writer);
    ~RecordEncoder();
    RecordEncoder(const RecordEncoder&) = delete;
    RecordEncoder& operator=(const RecordEncoder&) = delete;

    void Start();
    void PushVideo(const AVFrame* frame);
    void PushAudio(const AVFrame* frame);
    // Encodes everything queued, flushes both encoders and joins the threads.
    void Stop();

    bool HasThreads() const { return videoThread_ != 0 || audioThread_ != 0; }

private:
    static void VideoThreadEntry(void* self);
    static void AudioThreadEntry(void* self);
    void VideoEncodeThread();
    void AudioEncodeThread();
    bool AudioMustWait(const AVFrame* block);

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
};

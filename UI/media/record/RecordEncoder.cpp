#include "RecordEncoder.h"

#include <chrono>

extern "C" {
#include <libavutil/frame.h>
}

#include "FFmpegWriter.h"
#include "RecordAudioEncoder.h"
#include "RecordLog.h"
#include "RecordVideoEncoder.h"
#include "ThreadPriority.h"
#include "TimeUtil.h"

RecordEncoder::RecordEncoder(FFmpegWriter* writer)
    : writer_(writer), videoQueue_(kVideoQueueCapacity), audioQueue_(kAudioQueueCapacity) {
    if (writer_->VideoCodec()) videoEncoder_ = std::make_unique<RecordVideoEncoder>(writer_, writer_->VideoCodec());
    if (writer_->AudioCodec()) audioEncoder_ = std::make_unique<RecordAudioEncoder>(writer_, writer_->AudioCodec());
}

RecordEncoder::~RecordEncoder() {
    Stop();
    videoQueue_.Close();
    audioQueue_.Close();
}

void RecordEncoder::Start() {
    stop_ = false;
    if (videoEncoder_ && !videoThread_) ThreadCreate(&videoThread_, VideoThreadEntry, this);
    if (audioEncoder_ && !audioThread_) ThreadCreate(&audioThread_, AudioThreadEntry, this);
}

bool RecordEncoder::AcceptsVideo() {
    if (stop_) return false;
    if (!videoQueue_.Full()) return true;
    CountDroppedPicture();
    return false;
}

void RecordEncoder::CountDroppedPicture() {
    if (droppedPictures_++ == 0)
        RecordLog("recording: the video encoder is behind, pictures are left out of the file");
}

void RecordEncoder::PushVideo(const AVFrame* frame) {
    if (stop_) return;
    lastVideoInputNs_ = NowNs();
    ++pushedPictures_;
    if (!videoQueue_.Push(frame, 0)) CountDroppedPicture();
}

void RecordEncoder::PushAudio(const AVFrame* frame) {
    if (stop_) return;
    // The mixer calls this under the host's recorder lock, which the capture thread
    // takes too: it never waits for an encoder thread.
    if (!audioQueue_.Push(frame, 0) && droppedAudio_++ == 0)
        RecordLog("recording: the audio encoder is behind, sound is left out of the file");
}

void RecordEncoder::Stop() {
    const bool running = !stop_.exchange(true);
    VideoProgressed();  // an audio block waiting for video goes on at once
    if (running && droppedPictures_ > 0)
        RecordLog("recording: %lld of %lld pictures were left out of the file",
                  static_cast<long long>(droppedPictures_.load()),
                  static_cast<long long>(droppedPictures_.load() + pushedPictures_.load()));
    if (videoThread_) videoQueue_.Push(nullptr, kPushWaitMs);
    if (audioThread_) audioQueue_.Push(nullptr, kPushWaitMs);
    videoQueue_.Close();
    audioQueue_.Close();
    ThreadJoin(&videoThread_);
    ThreadJoin(&audioThread_);
}

void RecordEncoder::VideoThreadEntry(void* self) { static_cast<RecordEncoder*>(self)->VideoEncodeThread(); }

void RecordEncoder::AudioThreadEntry(void* self) { static_cast<RecordEncoder*>(self)->AudioEncodeThread(); }

void RecordEncoder::VideoEncodeThread() {
    LowerCurrentThreadPriority();
    for (;;) {
        if (stop_ && videoQueue_.Size() == 0) break;
        AVFrame* frame = nullptr;
        if (!videoQueue_.Pop(&frame, 10)) continue;
        if (frame) {
            videoEncoder_->Send(frame);
            av_frame_free(&frame);
            VideoProgressed();
        }
    }
    videoEncoder_->Drain();
    VideoProgressed();
}

void RecordEncoder::VideoProgressed() {
    { std::lock_guard<std::mutex> guard(videoProgressLock_); }
    videoProgress_.notify_all();
}

bool RecordEncoder::AudioMustWait(const AVFrame* block) {
    if (stop_ || !block || !videoEncoder_) return false;
    if (block->pts <= videoEncoder_->LastVideoPts() + 50) return false;
    // No picture for a while: the video has stopped, and waiting for it would fill the
    // audio queue and stall the mixer.
    const int64_t lastInput = lastVideoInputNs_;
    if (lastInput == 0 || NowNs() - lastInput > kVideoStallMs * 1000000LL) return false;
    return true;
}

void RecordEncoder::AudioEncodeThread() {
    LowerCurrentThreadPriority();
    for (;;) {
        if (stop_ && audioQueue_.Size() == 0) break;
        AVFrame* block = nullptr;
        if (!audioQueue_.Pop(&block, 10)) continue;
        // Woken by every picture the video thread encodes; the time limit lets a video
        // that stopped be noticed.
        while (AudioMustWait(block)) {
            std::unique_lock<std::mutex> guard(videoProgressLock_);
            videoProgress_.wait_for(guard, std::chrono::milliseconds(kAudioRecheckMs));
        }
        if (block) {
            audioEncoder_->Encode(block);
            av_frame_free(&block);
        }
    }
    audioEncoder_->Encode(nullptr);
    audioEncoder_->Drain();
}

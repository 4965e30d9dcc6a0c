#include "RecordEncoder.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "FFmpegWriter.h"
#include "RecordAudioEncoder.h"
#include "RecordLog.h"
#include "RecordVideoEncoder.h"
#include "ThreadPriority.h"
#include "TimeUtil.h"

int RecordEncoder::VideoThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::min(4u, std::max(1u, cores / 2)));
}

RecordEncoder::RecordEncoder(FFmpegWriter* writer)
    : writer_(writer), videoQueue_(kVideoQueueCapacity), audioQueue_(kAudioQueueCapacity) {
    if (writer_->VideoCodec()) videoEncoder_ = std::make_unique<RecordVideoEncoder>(writer_, writer_->VideoCodec());
    if (writer_->AudioCodec()) audioEncoder_ = std::make_unique<RecordAudioEncoder>(writer_, writer_->AudioCodec());
}

RecordEncoder::~RecordEncoder() {
    Stop();
    Join();
    videoQueue_.Close();
    audioQueue_.Close();
    av_frame_free(&lostSoundShape_);
}

void RecordEncoder::Start() {
    stop_ = false;
    if (videoEncoder_ && !videoThread_) ThreadCreate(&videoThread_, VideoThreadEntry, this);
    if (audioEncoder_ && !audioThread_) ThreadCreate(&audioThread_, AudioThreadEntry, this);
}

bool RecordEncoder::AcceptsVideo() {
    if (stop_) return false;
    ++offeredPictures_;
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
    if (!videoQueue_.Push(frame, 0)) CountDroppedPicture();
}

namespace {

// samples of silence in the format, rate and layout of like, at like's time; null when
// there is no memory.
AVFrame* NewSilence(const AVFrame* like, int samples) {
    AVFrame* silence = av_frame_alloc();
    if (!silence) return nullptr;
    silence->format = like->format;
    silence->sample_rate = like->sample_rate;
    silence->nb_samples = samples;
    silence->pts = like->pts;
    if (av_channel_layout_copy(&silence->ch_layout, &like->ch_layout) < 0 || av_frame_get_buffer(silence, 0) < 0) {
        av_frame_free(&silence);
        return nullptr;
    }
    av_samples_set_silence(silence->extended_data, 0, samples, silence->ch_layout.nb_channels,
                           static_cast<AVSampleFormat>(silence->format));
    return silence;
}

}  // namespace

bool RecordEncoder::QueueMissingSound(const AVFrame* like) {
    while (missingSamples_ > 0) {
        AVFrame* silence = NewSilence(like, static_cast<int>(std::min<int64_t>(missingSamples_, kSilencePieceSamples)));
        const bool queued = silence && audioQueue_.Push(silence, 0);
        if (queued) missingSamples_ -= silence->nb_samples;
        av_frame_free(&silence);
        if (!queued) return false;
    }
    return true;
}

void RecordEncoder::PushAudio(const AVFrame* frame) {
    if (stop_ || !frame) return;
    // The mixer calls this under the host's recorder lock, which the capture thread
    // takes too: it never waits for an encoder thread. What finds no room becomes
    // silence of the same length, in its place, once there is room again.
    if (QueueMissingSound(frame) && audioQueue_.Push(frame, 0)) return;
    if (!lostSoundShape_) lostSoundShape_ = NewSilence(frame, 1);
    missingSamples_ += frame->nb_samples;
    if (droppedAudio_++ == 0)
        RecordLog("recording: the audio encoder is behind, sound is replaced by silence in the file");
}

void RecordEncoder::Stop() {
    const int64_t picturesDeadlineNs = NowNs() + picturesBudgetMs_ * 1000000;
    const bool running = !stop_.exchange(true);
    VideoProgressed();  // an audio block waiting for video goes on at once
    videoQueue_.Close();
    audioQueue_.Close();
    if (!running) return;
    // A file that takes no more writes needs nothing more encoded: what is queued is let
    // go with the queues, and a busy video thread finishes its picture alone.
    if (writer_->Error() != 0) {
        ThreadJoin(&audioThread_);
        return;
    }
    // What is still queued is encoded here, at this thread's priority.
    ThreadJoin(&audioThread_);
    FinishSound();
    if (videoThread_) {
        std::unique_lock<std::mutex> guard(videoProgressLock_);
        const bool handedOver = videoProgress_.wait_for(guard, std::chrono::milliseconds(handOverMs_),
                                                        [this] { return videoThreadDone_; });
        guard.unlock();
        if (handedOver) {
            ThreadJoin(&videoThread_);
            FinishPictures(picturesDeadlineNs);
        } else {
            RecordLog("recording: the video encoder is still busy, the file ends with the pictures it has");
        }
    }
    if (droppedPictures_ > 0)
        RecordLog("recording: %lld of %lld pictures were left out of the file",
                  static_cast<long long>(droppedPictures_.load()), static_cast<long long>(offeredPictures_.load()));
    if (droppedAudio_ > 0)
        RecordLog("recording: %lld blocks of sound were replaced by silence", static_cast<long long>(droppedAudio_.load()));
}

void RecordEncoder::Join() {
    ThreadJoin(&videoThread_);
    ThreadJoin(&audioThread_);
}

void RecordEncoder::FinishPictures(int64_t deadlineNs) {
    if (!videoEncoder_) return;
    AVFrame* frame = nullptr;
    while (videoQueue_.Pop(&frame, 0)) {
        if (frame && NowNs() < deadlineNs) {
            videoEncoder_->Send(frame);
        } else if (frame) {
            CountDroppedPicture();
        }
        av_frame_free(&frame);
    }
    videoEncoder_->Drain();
}

void RecordEncoder::FinishSound() {
    if (!audioEncoder_) return;
    AVFrame* frame = nullptr;
    while (audioQueue_.Pop(&frame, 0)) {
        if (frame) audioEncoder_->Encode(frame);
        av_frame_free(&frame);
    }
    // Sound lost after the queue's last block: the track still lasts until the end.
    while (missingSamples_ > 0 && lostSoundShape_) {
        AVFrame* silence =
            NewSilence(lostSoundShape_, static_cast<int>(std::min<int64_t>(missingSamples_, kSilencePieceSamples)));
        if (!silence) break;
        audioEncoder_->Encode(silence);
        missingSamples_ -= silence->nb_samples;
        av_frame_free(&silence);
    }
    audioEncoder_->Encode(nullptr);
    audioEncoder_->Drain();
}

void RecordEncoder::VideoThreadEntry(void* self) { static_cast<RecordEncoder*>(self)->VideoEncodeThread(); }

void RecordEncoder::AudioThreadEntry(void* self) { static_cast<RecordEncoder*>(self)->AudioEncodeThread(); }

void RecordEncoder::VideoEncodeThread() {
    pthread_setname_np(pthread_self(), "qj-rec-video");
    LowerCurrentThreadPriority(kVideoNiceSteps);
    while (!stop_) {
        AVFrame* frame = nullptr;
        if (!videoQueue_.Pop(&frame, 10)) continue;
        // A file that takes no more writes is not worth a core until the stop.
        if (frame && writer_->Error() != 0) {
            av_frame_free(&frame);
            continue;
        }
        if (frame) {
            videoEncoder_->Send(frame);
            av_frame_free(&frame);
            VideoProgressed();
        }
    }
    {
        std::lock_guard<std::mutex> guard(videoProgressLock_);
        videoThreadDone_ = true;
    }
    videoProgress_.notify_all();
}

void RecordEncoder::VideoProgressed() {
    { std::lock_guard<std::mutex> guard(videoProgressLock_); }
    videoProgress_.notify_all();
}

bool RecordEncoder::AudioMustWait(const AVFrame* block) {
    if (stop_ || !block || !videoEncoder_) return false;
    if (block->pts <= videoEncoder_->LastVideoPts() + 50) return false;
    // Waiting longer would fill the queue, and the mixer would lose sound.
    if (audioQueue_.Size() >= kAudioWaitLimit) return false;
    // No picture for a while: the video has stopped, and waiting for it would fill the
    // audio queue and stall the mixer.
    const int64_t lastInput = lastVideoInputNs_;
    if (lastInput == 0 || NowNs() - lastInput > kVideoStallMs * 1000000LL) return false;
    return true;
}

void RecordEncoder::AudioEncodeThread() {
    pthread_setname_np(pthread_self(), "qj-rec-audio");
    while (!stop_) {
        AVFrame* block = nullptr;
        if (!audioQueue_.Pop(&block, 10)) continue;
        // Woken by every picture the video thread encodes; the time limit lets a video
        // that stopped, or a queue that filled, be noticed.
        while (AudioMustWait(block)) {
            std::unique_lock<std::mutex> guard(videoProgressLock_);
            videoProgress_.wait_for(guard, std::chrono::milliseconds(kAudioRecheckMs));
        }
        // A file that takes no more writes needs no more sound.
        if (block && writer_->Error() == 0) audioEncoder_->Encode(block);
        av_frame_free(&block);
    }
}

/*
 * Turns live I420 pictures and stereo float audio into time-stamped AVFrames and hands them to a
 * RecordEncoder, which encodes them on its threads and writes through the FFmpegWriter base. Open
 * starts the encoder, WriteVideo and WriteAudio feed it, and Stop or Close end it after MarkEnd
 * notes the length. Time stamps are microseconds on clock_ from the first picture. Pictures are
 * copied into buffers from a pool kept for the codec's size.
 */
#include "MeetingRecorder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
}

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include "RecordEncoder.h"
#include "RecordSpaceWatch.h"
#include "TimeUtil.h"

namespace {

int64_t MonotonicMicroseconds() { return NowNs() / 1000; }

}  // namespace

MeetingRecorder::MeetingRecorder() : clock_(MonotonicMicroseconds) {}

MeetingRecorder::~MeetingRecorder() {
    // Qualified so the destructor runs this class's shutdown; resetting the encoder next frees the
    // frames its queues still hold, which hands their buffers back to the pool.
    MeetingRecorder::Close();
    encoder_.reset();
    // Frees the buffers now or, for one still referenced, when it is let go.
    av_buffer_pool_uninit(&picturePool_);
}

int64_t MeetingRecorder::DroppedPictures() const {
    // Counts both kinds of loss: pictures with no free slot, and pictures the encoder had no room
    // for.
    return crowdedPictures_ + (encoder_ ? encoder_->DroppedPictures() : 0);
}

size_t MeetingRecorder::QueuedPictures() const { return encoder_ ? encoder_->QueuedPictures() : 0; }

AVFrame* MeetingRecorder::NewPicture(int width, int height) {
    constexpr int kAlign = 64;
    const int bytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, kAlign);
    if (bytes <= 0) return nullptr;
    // The pool is rebuilt only when the size changes; each buffer fits one 64-byte-aligned YUV420P
    // picture.
    if (!picturePool_ || width != poolWidth_ || height != poolHeight_) {
        av_buffer_pool_uninit(&picturePool_);
        picturePool_ = av_buffer_pool_init(static_cast<size_t>(bytes), av_buffer_alloc);
        if (!picturePool_) return nullptr;
        poolWidth_ = width;
        poolHeight_ = height;
    }
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    frame->buf[0] = av_buffer_pool_get(picturePool_);
    if (!frame->buf[0] || av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, AV_PIX_FMT_YUV420P,
                                               width, height, kAlign) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    return frame;
}

bool MeetingRecorder::Open(const RecordSettings& wanted) {
    RecordSettings settings = wanted;
    if (settings.videoThreads <= 0) settings.videoThreads = RecordEncoder::VideoThreads();
    // At least kVideoNiceSteps, whatever was asked.
    settings.videoNiceSteps = std::max(settings.videoNiceSteps, RecordEncoder::kVideoNiceSteps);
    bool ok = FFmpegWriter::Open(settings);
    // Bits to bytes: 4,000,000 + 128,000 bit/s gives 516,000 bytes a second, the rate the first
    // space check assumes.
    expectedBytesPerSecond_ =
        ((settings.hasVideo ? settings.videoBitrate : 0) + (settings.hasAudio ? settings.audioBitrate : 0)) / 8;
    // The encoder is built and started even when the writer failed to open; it makes an encoder
    // only for each codec the writer has.
    encoder_ = std::make_unique<RecordEncoder>(this);
    if (stopHandOverMs_ >= 0) encoder_->SetStopLimits(stopHandOverMs_, stopPicturesBudgetMs_);
    encoder_->Start();
    return ok;
}

int64_t MeetingRecorder::SpaceToWarnOf() {
    const int64_t now = clock_();
    if (!spaceWatch_) {
        spaceWatch_ = std::make_unique<RecordSpaceWatch>(expectedBytesPerSecond_);
        return spaceWatch_->AtStart(FreeBytes(), now);
    }
    return spaceWatch_->WhileRecording(FreeBytes(), SavedBytes(), now);
}

void MeetingRecorder::MarkEnd() {
    // A still screen sends no new pictures: the last one shown lasts until the end, and
    // the file is as long as the recording was.
    if (startTime_ >= 0 && !ended_) SetVideoEnd(clock_() - startTime_);
    ended_ = true;
}

void MeetingRecorder::Close() {
    MarkEnd();
    // The codecs are freed only once no encoder thread uses them.
    if (encoder_) {
        encoder_->Stop();
        encoder_->Join();
    }
    FFmpegWriter::Close();
}

void MeetingRecorder::Stop() {
    MarkEnd();
    if (encoder_) encoder_->Stop();
    // The file is complete now, whatever a busy encoder thread still finishes.
    Finish();
}

void MeetingRecorder::WriteVideo(const I420Frame& picture) {
    AVCodecContext* codec = VideoCodec();
    if (!codec || !picture.y || !picture.u || !picture.v || picture.width <= 0 || picture.height <= 0) return;
    const int64_t now = clock_();
    if (startTime_ < 0) startTime_ = now;
    const int64_t at = now - startTime_;
    // One frame period in microseconds from the codec's time base; a 1/20 base gives 50,000.
    const int64_t period = std::max<int64_t>(1, 1000000LL * codec->time_base.num / codec->time_base.den);
    // Nearest slot, but at least one past the last. With a 50,000 period, at = 120,000 rounds to
    // slot 2 (pts 100,000). If slot 2 is taken, slot 3 is 30,000 late and fits. A picture at
    // 60,000 after slot 2 would land 90,000 late and is counted as crowded.
    const int64_t slot = std::max((at + period / 2) / period, lastSlot_ + 1);
    if (slot * period - at > period) {
        ++crowdedPictures_;
        return;
    }
    if (!encoder_ || !encoder_->AcceptsVideo()) return;
    // The slot is taken only once the encoder has room, so a rejected picture leaves it free.
    lastSlot_ = slot;

    AVFrame* frame = NewPicture(codec->width, codec->height);
    if (!frame) return;
    if (picture.width == codec->width && picture.height == codec->height) {
        libyuv::I420Copy(picture.y, picture.strideY, picture.u, picture.strideU, picture.v, picture.strideV,
                         frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                         frame->linesize[2], picture.width, picture.height);
    } else {
        libyuv::I420Scale(picture.y, picture.strideY, picture.u, picture.strideU, picture.v, picture.strideV,
                          picture.width, picture.height, frame->data[0], frame->linesize[0], frame->data[1],
                          frame->linesize[1], frame->data[2], frame->linesize[2], codec->width, codec->height,
                          libyuv::kFilterBilinear);
    }
    frame->pts = slot * period;
    encoder_->PushVideo(frame);
    // The queue holds its own reference, so this one can go.
    av_frame_free(&frame);
}

void MeetingRecorder::WriteAudio(const float* const planes[2], int frames) {
    // Sound before the first picture has no start time yet and is left out.
    if (!AudioCodec() || startTime_ < 0 || !planes || !planes[0] || !planes[1] || frames <= 0) return;
    AVFrame* frame = av_frame_alloc();
    if (!frame) return;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 48000;
    av_channel_layout_default(&frame->ch_layout, 2);
    frame->nb_samples = frames;
    if (av_frame_get_buffer(frame, 1) < 0) {
        av_frame_free(&frame);
        return;
    }
    std::memcpy(frame->data[0], planes[0], sizeof(float) * frames);
    std::memcpy(frame->data[1], planes[1], sizeof(float) * frames);
    // Audio pts is microseconds since the first picture, on the same clock as the pictures.
    frame->pts = clock_() - startTime_;
    if (encoder_) encoder_->PushAudio(frame);
    av_frame_free(&frame);
}

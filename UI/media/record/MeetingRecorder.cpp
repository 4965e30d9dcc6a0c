#include "MeetingRecorder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
}

#include <libyuv/scale.h>

#include "RecordEncoder.h"
#include "TimeUtil.h"

namespace {

int64_t MonotonicMicroseconds() { return NowNs() / 1000; }

}  // namespace

MeetingRecorder::MeetingRecorder() : clock_(MonotonicMicroseconds) {}

MeetingRecorder::~MeetingRecorder() {
    if (encoder_) encoder_->Stop();
    FFmpegWriter::Close();
    encoder_.reset();
}

bool MeetingRecorder::Open(const RecordSettings& settings) {
    bool ok = FFmpegWriter::Open(settings);
    encoder_ = std::make_unique<RecordEncoder>(this);
    encoder_->Start();
    return ok;
}

void MeetingRecorder::Stop() {
    if (encoder_) encoder_->Stop();
}

void MeetingRecorder::WriteVideo(const I420Frame& picture) {
    AVCodecContext* codec = VideoCodec();
    if (!codec || !picture.y || !picture.u || !picture.v || picture.width <= 0 || picture.height <= 0) return;
    const int64_t now = clock_();
    if (startTime_ < 0) startTime_ = now;

    AVFrame* frame = av_frame_alloc();
    if (!frame) return;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = picture.width;
    frame->height = picture.height;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return;
    }
    const uint8_t* srcData[4] = {picture.y, picture.u, picture.v, nullptr};
    const int srcLines[4] = {picture.strideY, picture.strideU, picture.strideV, 0};
    av_image_copy(frame->data, frame->linesize, srcData, srcLines, AV_PIX_FMT_YUV420P, picture.width, picture.height);

    if (picture.width != codec->width || picture.height != codec->height) {
        AVFrame* scaled = av_frame_alloc();
        if (!scaled) {
            av_frame_free(&frame);
            return;
        }
        scaled->format = AV_PIX_FMT_YUV420P;
        scaled->width = codec->width;
        scaled->height = codec->height;
        if (av_frame_get_buffer(scaled, 0) < 0) {
            av_frame_free(&scaled);
            av_frame_free(&frame);
            return;
        }
        libyuv::I420Scale(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                          frame->linesize[2], picture.width, picture.height, scaled->data[0], scaled->linesize[0],
                          scaled->data[1], scaled->linesize[1], scaled->data[2], scaled->linesize[2], codec->width,
                          codec->height, libyuv::kFilterBilinear);
        av_frame_free(&frame);
        frame = scaled;
    }
    frame->pts = now - startTime_;
    if (encoder_) encoder_->PushVideo(frame);
    av_frame_free(&frame);
}

void MeetingRecorder::WriteAudio(const float* const planes[2], int frames) {
    if (startTime_ < 0 || !planes || !planes[0] || !planes[1] || frames <= 0) return;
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
    frame->pts = clock_() - startTime_;
    if (encoder_) encoder_->PushAudio(frame);
    av_frame_free(&frame);
}

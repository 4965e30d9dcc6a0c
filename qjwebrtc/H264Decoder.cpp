#include "H264Decoder.h"

#include "DecoderLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace qjwebrtc {

H264Decoder::~H264Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
}

bool H264Decoder::Open() {
    // What the host's stream makes the decoder say is logged at a bounded pace.
    DecoderLog::Install();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    context_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!context_ || !packet_ || !frame_) return false;
    // Pictures are shown as they arrive: no frame-threading delay.
    context_->thread_count = 1;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Pictures before the stream's recovery are never wanted, damaged or not.
    context_->flags2 &= ~AV_CODEC_FLAG2_SHOW_ALL;
    return avcodec_open2(context_, codec, nullptr) == 0;
}

bool H264Decoder::HasSequenceParameterSet(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int type = data[i + 3] & 0x1f;
        if (type == 7) return true;
        // Parameter sets come before the first slice of a unit: no need to read the slices.
        if (type >= 1 && type <= 5) return false;
    }
    return false;
}

void H264Decoder::Hold() {
    waiting_ = true;
    chain_.Reset();
}

void H264Decoder::LoseReferences() { Hold(); }

H264Decoder::Result H264Decoder::Decode(const uint8_t* data, size_t size,
                                        const std::function<void(const I420Frame&)>& onPicture) {
    Result result;
    if (!context_ || !data || size == 0) return result;
    switch (chain_.Check(data, size)) {
        case H264ReferenceChain::Verdict::kKeyFrame: waiting_ = false; break;
        case H264ReferenceChain::Verdict::kBroken: Hold(); break;
        case H264ReferenceChain::Verdict::kComplete: break;
    }
    if (waiting_) {
        result.held = true;
        return result;
    }
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = static_cast<int>(size);
    int rc = avcodec_send_packet(context_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
        result.refused = true;
        Hold();
        return result;
    }
    for (;;) {
        rc = avcodec_receive_frame(context_, frame_);
        if (rc != 0) break;
        // Measured with libavcodec: a lost or cut slice shows as concealment (and slice
        // errors) on its own picture only; the pictures after it carry no flag.
        const bool damaged = frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0;
        if (damaged || waiting_) {
            ++result.damaged;
            Hold();
        } else if (frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUVJ420P) {
            I420Frame picture;
            picture.y = frame_->data[0];
            picture.u = frame_->data[1];
            picture.v = frame_->data[2];
            picture.strideY = frame_->linesize[0];
            picture.strideU = frame_->linesize[1];
            picture.strideV = frame_->linesize[2];
            picture.width = frame_->width;
            picture.height = frame_->height;
            ++pictures_;
            ++result.pictures;
            onPicture(picture);
        }
        av_frame_unref(frame_);
    }
    return result;
}

}  // namespace qjwebrtc

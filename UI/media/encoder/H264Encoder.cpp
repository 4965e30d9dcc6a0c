#include "H264Encoder.h"

#include <cstdarg>
#include <cstring>

extern "C" {
#include <x264.h>
}

namespace {

constexpr int kCoarsestQuantiser = 51;

void DiscardLog(void*, int, const char*, va_list) {}

const char* FindName(const char* const* table, const char* name) {
    for (int i = 0; table[i]; ++i) {
        if (std::strcmp(table[i], name) == 0) return table[i];
    }
    return nullptr;
}

}  // namespace

H264Encoder::~H264Encoder() { Close(); }

bool H264Encoder::Open(int width, int height, int bitrateKbps, int fps, int threads, const Shape& shape) {
    if (handle_) return true;
    if (width <= 0 || height <= 0 || fps <= 0 || threads <= 0 || shape.keyFrameSeconds <= 0 || shape.bufferSeconds <= 0)
        return false;
    bufferSeconds_ = shape.bufferSeconds;
    keyFrameInterval_ = shape.keyFrameSeconds * fps;
    sinceKeyFrame_ = 0;
    lastKeyFrame_ = false;

    x264_param_t param;
    if (x264_param_default_preset(&param, FindName(x264_preset_names, "veryfast"),
                                  FindName(x264_tune_names, "zerolatency")) < 0) {
        return false;
    }
    param.i_width = width;
    param.i_height = height;
    param.i_fps_num = fps;
    param.i_fps_den = 1;
    param.i_keyint_max = shape.keyFrameSeconds * fps;
    if (!shape.sceneCuts) param.i_scenecut_threshold = 0;
    param.rc.i_bitrate = bitrateKbps;
    param.rc.i_vbv_max_bitrate = bitrateKbps;
    param.rc.i_vbv_buffer_size = static_cast<int>(bitrateKbps * shape.bufferSeconds);
    // The tune gives sliced threads: a picture's slices are encoded side by side and it
    // comes out at once, as with one thread.
    param.i_threads = threads;
    param.b_repeat_headers = 1;
    param.b_annexb = 1;
    param.b_deterministic = 1;
    param.analyse.b_transform_8x8 = 0;
    param.b_cabac = 0;
    param.i_cqm_preset = X264_CQM_FLAT;
    param.i_bframe = 0;
    param.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
    param.i_csp = X264_CSP_NV12;
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.f_rate_tolerance = 0.1f;
    param.rc.f_vbv_buffer_init = 0.5f;
    // Lets a keep-alive picture say that every block is unchanged.
    param.analyse.b_mb_info = 1;
    param.pf_log = DiscardLog;
    param.i_log_level = X264_LOG_DEBUG;

    x264_param_apply_profile(&param, FindName(x264_profile_names, "baseline"));
    x264_param_parse(&param, "level", "3.1");

    handle_ = x264_encoder_open(&param);
    if (!handle_) return false;
    const size_t blocks = static_cast<size_t>((width + 15) / 16) * ((height + 15) / 16);
    unchangedBlocks_.assign(blocks, X264_MBINFO_CONSTANT);
    coarsestOffsets_.assign(blocks, static_cast<float>(kCoarsestQuantiser));
    return true;
}

bool H264Encoder::SetBitrate(int bitrateKbps) {
    if (!handle_ || bitrateKbps <= 0) return false;
    x264_param_t param;
    x264_encoder_parameters(handle_, &param);
    param.rc.i_bitrate = bitrateKbps;
    param.rc.i_vbv_max_bitrate = bitrateKbps;
    param.rc.i_vbv_buffer_size = static_cast<int>(bitrateKbps * bufferSeconds_);
    return x264_encoder_reconfig(handle_, &param) == 0;
}

int H264Encoder::Encode(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v,
                        int strideV, uint8_t* output, int capacity, bool keepAlive) {
    lastNals_ = nullptr;
    lastNalCount_ = 0;
    lastSize_ = 0;
    lastKeyFrame_ = false;
    if (!handle_) return 0;
    // Taken only when a picture is really encoded, so a request made while the encoder
    // is closed waits for the first picture.
    bool forceIdr = keyFrameRequested_.exchange(false);
    // The group's end makes the encoder open a new one with a key frame whatever it is
    // given, and a key frame coded as a keep-alive (every block at the coarsest
    // quantiser, with nothing to skip to) is a flat grey picture that every keep-alive
    // after it repeats. A keep-alive that would end the group is coded as a whole
    // picture, and so is every key frame.
    if (keepAlive && sinceKeyFrame_ >= keyFrameInterval_) forceIdr = true;
    int count = 0;
    x264_nal_t* nals = nullptr;
    bool keyFrame = false;
    if (!EncodeOne(y, strideY, u, strideU, v, strideV, keepAlive && !forceIdr, forceIdr, &nals, &count, &keyFrame)) {
        if (forceIdr) keyFrameRequested_.store(true);  // nothing came out: the next picture carries it
        return 0;
    }
    if (keyFrame && keepAlive && !forceIdr) {
        // The encoder made a key frame of a keep-alive after all: it is never sent; the
        // same picture again, coded whole, takes its place.
        if (!EncodeOne(y, strideY, u, strideU, v, strideV, false, true, &nals, &count, &keyFrame)) {
            keyFrameRequested_.store(true);
            return 0;
        }
    }
    sinceKeyFrame_ = keyFrame ? 1 : sinceKeyFrame_ + 1;
    lastKeyFrame_ = keyFrame;

    int total = 0;
    for (int i = 0; i < count; ++i) total += nals[i].i_payload;
    lastNals_ = nals;
    lastNalCount_ = count;
    lastSize_ = total;
    return CopyLastOutput(output, capacity);
}

bool H264Encoder::EncodeOne(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v,
                            int strideV, bool keepAlive, bool idr, x264_nal_t** nals, int* count, bool* keyFrame) {
    x264_picture_t in;
    x264_picture_t out;
    std::memset(&in, 0, sizeof(in));
    std::memset(&out, 0, sizeof(out));
    in.i_type = idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
    // An unchanged block is skipped only where its reference was coded at least as
    // finely as this picture would be: an offset that takes every block to the coarsest
    // quantiser, whatever the rate control and the adaptive quantisation would give it,
    // makes that everywhere. The picture's own quantiser stays the rate control's choice:
    // a forced coarsest one would teach the rate control that pictures cost nothing at
    // it, and the next picture it codes (a key frame a viewer asks for) would come out
    // blurred.
    const bool repeat = keepAlive && !idr && !unchangedBlocks_.empty();
    in.i_qpplus1 = X264_QP_AUTO;
    in.prop.mb_info = repeat ? unchangedBlocks_.data() : nullptr;
    in.prop.quant_offsets = repeat ? coarsestOffsets_.data() : nullptr;
    in.i_pts = 0;
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = const_cast<uint8_t*>(y);
    in.img.plane[1] = const_cast<uint8_t*>(u);
    in.img.plane[2] = const_cast<uint8_t*>(v);
    in.img.i_stride[0] = strideY;
    in.img.i_stride[1] = strideU;
    in.img.i_stride[2] = strideV;

    *nals = nullptr;
    *count = 0;
    if (x264_encoder_encode(handle_, nals, count, &in, &out) < 0 || *count <= 0) return false;
    *keyFrame = out.b_keyframe != 0 || out.i_type == X264_TYPE_IDR || out.i_type == X264_TYPE_I;
    return true;
}

int H264Encoder::CopyLastOutput(uint8_t* output, int capacity) const {
    if (lastSize_ <= 0) return 0;
    if (!output || lastSize_ > capacity) return -lastSize_;
    int offset = 0;
    for (int i = 0; i < lastNalCount_; ++i) {
        std::memcpy(output + offset, lastNals_[i].p_payload, lastNals_[i].i_payload);
        offset += lastNals_[i].i_payload;
    }
    return offset;
}

void H264Encoder::Close() {
    if (handle_) {
        x264_encoder_close(handle_);
        handle_ = nullptr;
    }
    lastNals_ = nullptr;
    lastNalCount_ = 0;
    lastSize_ = 0;
}

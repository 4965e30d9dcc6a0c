/*
 * Produces H.264 test input: each call to Next paints a fresh I420 picture and passes it to a
 * single-threaded x264 encoder. The luma is a diagonal gradient and the chroma is flat, and both
 * shift with the frame counter. If the constructor could not open the encoder, Next returns an
 * empty string.
 */
#include "H264TestEncoder.h"

extern "C" {
#include <x264.h>
}

namespace qjtest {

H264TestEncoder::H264TestEncoder(int width, int height, int fps) : width_(width), height_(height) {
    x264_param_t p;
    if (x264_param_default_preset(&p, "veryfast", "zerolatency") < 0) return;
    p.i_width = width;
    p.i_height = height;
    p.i_fps_num = fps;
    p.i_fps_den = 1;
    p.i_csp = X264_CSP_I420;
    p.i_threads = 1;
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    // At most two seconds pass between IDR pictures, so 30 fps gives 60 frames. The ABR target is
    // in kbit/s, so 640x480 asks for 640*480/200 = 1536.
    p.i_keyint_max = fps * 2;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = width * height / 200;
    p.i_log_level = X264_LOG_NONE;
    x264_param_apply_profile(&p, "baseline");
    encoder_ = x264_encoder_open(&p);
    planes_.resize(static_cast<size_t>(width) * height * 3 / 2);
}

H264TestEncoder::~H264TestEncoder() {
    if (encoder_) x264_encoder_close(static_cast<x264_t*>(encoder_));
}

std::string H264TestEncoder::Next() {
    if (!encoder_) return {};
    uint8_t* y = planes_.data();
    uint8_t* u = y + width_ * height_;
    uint8_t* v = u + width_ * height_ / 4;
    for (int r = 0; r < height_; ++r)
        for (int c = 0; c < width_; ++c) y[r * width_ + c] = static_cast<uint8_t>(r + c + frame_ * 4);
    for (int i = 0; i < width_ * height_ / 4; ++i) {
        u[i] = static_cast<uint8_t>(128 + frame_);
        v[i] = static_cast<uint8_t>(128 - frame_);
    }
    x264_picture_t in, out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = y;
    in.img.plane[1] = u;
    in.img.plane[2] = v;
    in.img.i_stride[0] = width_;
    in.img.i_stride[1] = in.img.i_stride[2] = width_ / 2;
    in.i_pts = frame_++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int size = x264_encoder_encode(static_cast<x264_t*>(encoder_), &nals, &count, &in, &out);
    if (size <= 0) return {};
    // The whole access unit is copied from the first NAL's payload onward, because x264 places the
    // NALs of one picture back to back and size is their total.
    return std::string(reinterpret_cast<char*>(nals[0].p_payload), static_cast<size_t>(size));
}

}  // namespace qjtest

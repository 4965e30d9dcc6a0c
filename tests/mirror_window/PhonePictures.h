// The scripted phone's screen: a picture of four coloured quadrants (red, green / blue,
// white, as a phone held upright shows them), encoded as the phone's H.264 stream, and a
// full-chroma (4:4:4) picture the mirror window must not show; and how to tell the
// quadrant picture on a screenshot of a mirror window.
#pragma once

#include <x264.h>

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "H264Encoder.h"

namespace mirrortest {

struct Yuv {
    uint8_t y, u, v;
};

// Limited-range BT.709 forms of the four colours.
constexpr Yuv kRed{63, 102, 240};
constexpr Yuv kGreen{173, 42, 26};
constexpr Yuv kBlue{32, 240, 118};
constexpr Yuv kWhite{235, 128, 128};

// Quadrant colour at a point of a width × height picture.
inline Yuv QuadrantAt(int x, int y, int width, int height) {
    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    if (!bottom) return right ? kGreen : kRed;
    return right ? kWhite : kBlue;
}

// Encodes the quadrant picture; every call gives the next access unit of the stream
// (the first one a key frame with its parameter sets).
class QuadrantPhone {
public:
    QuadrantPhone(int width = 360, int height = 640) : width_(width), height_(height) {
        y_.resize(size_t(width) * height);
        u_.resize(size_t(width / 2) * (height / 2));
        v_.resize(u_.size());
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                const Yuv c = QuadrantAt(col, row, width, height);
                y_[size_t(row) * width + col] = c.y;
                if (row % 2 == 0 && col % 2 == 0) {
                    u_[size_t(row / 2) * (width / 2) + col / 2] = c.u;
                    v_[size_t(row / 2) * (width / 2) + col / 2] = c.v;
                }
            }
        }
        encoder_.Open(width, height, 2000, 30);
    }

    // One access unit (empty when the encoder failed).
    std::string NextFrame(bool keyFrame = false) {
        if (keyFrame) encoder_.RequestKeyFrame();
        std::vector<uint8_t> out(size_t(width_) * height_ * 2);
        const int n = encoder_.Encode(y_.data(), width_, u_.data(), width_ / 2, v_.data(), width_ / 2, out.data(),
                                      int(out.size()));
        return n > 0 ? std::string(reinterpret_cast<const char*>(out.data()), size_t(n)) : std::string();
    }

private:
    int width_, height_;
    std::vector<uint8_t> y_, u_, v_;
    H264Encoder encoder_;
};

// One key frame of an all-white picture in 4:4:4 (High 4:4:4 profile); empty when this
// x264 cannot make one.
inline std::string FullChromaWhiteFrame(int width = 360, int height = 640) {
    x264_param_t param;
    if (x264_param_default_preset(&param, "ultrafast", "zerolatency") < 0) return std::string();
    param.i_width = width;
    param.i_height = height;
    param.i_csp = X264_CSP_I444;
    param.b_repeat_headers = 1;
    param.b_annexb = 1;
    param.i_threads = 1;
    if (x264_param_apply_profile(&param, "high444") < 0) return std::string();
    x264_t* encoder = x264_encoder_open(&param);
    if (!encoder) return std::string();
    x264_picture_t picture;
    x264_picture_alloc(&picture, X264_CSP_I444, width, height);
    for (int plane = 0; plane < 3; ++plane) {
        const uint8_t value = plane == 0 ? kWhite.y : 128;
        for (int row = 0; row < height; ++row) {
            std::fill_n(picture.img.plane[plane] + size_t(row) * picture.img.i_stride[plane], width, value);
        }
    }
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    const int size = x264_encoder_encode(encoder, &nals, &count, &picture, &out);
    std::string frame;
    if (size > 0) frame.assign(reinterpret_cast<const char*>(nals[0].p_payload), size_t(size));
    x264_picture_clean(&picture);
    x264_encoder_close(encoder);
    return frame;
}

inline bool IsRed(QRgb c) { return qRed(c) > 150 && qGreen(c) < 100 && qBlue(c) < 100; }
inline bool IsGreen(QRgb c) { return qGreen(c) > 150 && qRed(c) < 100 && qBlue(c) < 100; }
inline bool IsBlue(QRgb c) { return qBlue(c) > 150 && qRed(c) < 100 && qGreen(c) < 100; }
inline bool IsWhite(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }

inline std::string Describe(QRgb c) {
    return "rgb(" + std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," + std::to_string(qBlue(c)) + ")";
}

// True when a picture of the mirror window shows the quadrant picture. The four
// quadrants of the phone's 9:16 picture are looked for where the view puts them: fitted
// into the window, with black bars. *seen tells what the four places showed.
inline bool ShowsQuadrants(const QImage& shot, std::string* seen) {
    struct QuadrantCheck {
        bool (*is)(QRgb);
        double fx, fy;
    };
    static const QuadrantCheck kQuadrants[] = {
        {IsRed, 0.25, 0.3}, {IsGreen, 0.75, 0.3}, {IsBlue, 0.25, 0.75}, {IsWhite, 0.75, 0.75}};
    seen->clear();
    if (shot.isNull()) return false;
    const QSize picture = QSize(9, 16).scaled(shot.size(), Qt::KeepAspectRatio);
    const QPoint origin((shot.width() - picture.width()) / 2, (shot.height() - picture.height()) / 2);
    bool all = true;
    for (const QuadrantCheck& q : kQuadrants) {
        const QRgb c = shot.pixel(origin.x() + int(picture.width() * q.fx), origin.y() + int(picture.height() * q.fy));
        *seen += Describe(c) + " ";
        all = all && q.is(c);
    }
    return all;
}

}  // namespace mirrortest

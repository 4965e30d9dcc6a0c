// What the push stream's rules for screen content cost and give, measured on the encoder
// the stream uses with its own settings (H264Encoder, RTCStream's shapes), its output
// decoded with FFmpeg and compared with what went in.
//
// Key frames: 30 s of a slide show (a new page every 5 s, sent as the stream sends a still
// screen: the page, two refining repeats a second apart, then keep-alives), scrolling
// text (3 px a picture) and a busy,
// noisy video-like picture at 1280x720, 20 pictures a second, 2000 kbit/s, under the
// screen's rule (H264Encoder::kScreenShape: a key frame on request and at each group's
// end, no scene cuts), the encoder's scene-cut guess as before, and a longer group:
// key frames a minute, the rate, and the quality (PSNR of the luma against the source:
// the mean and the worst twentieth of the pictures).
//
// A still slide on a weak link: a 1920x1080 page of 12 px text at the 400 kbit/s a
// 500 kbit/s pupil's low-rate stream gets. As before: made smaller (640x360) and sent
// with its refining repeats, shown at full size by the viewer. Now: the whole picture,
// refined as RTCStream sends it. PSNR against the page at 0.5, 1, 2 and 3 s, and the
// bytes sent by then (what the link must have carried).
//
// Needs no display. Figures depend on the machine's load only through time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <libyuv/scale.h>

#include "H264Encoder.h"
#include "RTCStream.h"

namespace {

struct Picture {
    int width, height;
    std::vector<uint8_t> data;  // I420
    Picture(int w, int h) : width(w), height(h), data(static_cast<size_t>(w) * h * 3 / 2, 128) {}
    uint8_t* y() { return data.data(); }
    uint8_t* u() { return y() + static_cast<size_t>(width) * height; }
    uint8_t* v() { return u() + static_cast<size_t>(width / 2) * (height / 2); }
    const uint8_t* y() const { return data.data(); }
};

uint32_t Next(uint32_t* seed) {
    *seed = *seed * 1664525u + 1013904223u;
    return *seed >> 8;
}

// A page of text: white, a coloured title bar, lines of 12 px "words" (strokes 1-2 px wide
// in 9 px high rows, lineGap px apart), different for every page number.
void Page(Picture* p, int page, int scroll, int lineGap = 15) {
    uint32_t seed = 777u + static_cast<uint32_t>(page) * 7919u;
    std::fill(p->y(), p->y() + p->width * p->height, 235);
    std::fill(p->u(), p->u() + (p->width / 2) * (p->height / 2), 128);
    std::fill(p->v(), p->v() + (p->width / 2) * (p->height / 2), 128);
    const int title = p->height / 10;
    if (scroll == 0) {
        for (int r = 0; r < title; ++r) std::memset(p->y() + static_cast<size_t>(r) * p->width, 70, p->width);
        for (int r = 0; r < title / 2; ++r) {
            std::memset(p->u() + static_cast<size_t>(r) * (p->width / 2), 170, p->width / 2);
            std::memset(p->v() + static_cast<size_t>(r) * (p->width / 2), 100, p->width / 2);
        }
    }
    // Text lines on a page twice as high as the picture, seen from `scroll` down.
    for (int line = 0; line < 2 * p->height / lineGap; ++line) {
        const int top = title + 10 + line * lineGap - scroll;
        uint32_t lineSeed = seed + static_cast<uint32_t>(line) * 104729u;
        for (int x = 20 + static_cast<int>(Next(&lineSeed) % 20); x < p->width - 30;) {
            const int word = 3 + static_cast<int>(Next(&lineSeed) % 8);
            for (int letter = 0; letter < word && x < p->width - 30; ++letter, x += 6) {
                // A glyph of strokes as a font's are: stems left and right, bars at the
                // top, middle and base of the x-height, an ascender now and then.
                const uint32_t shape = Next(&lineSeed);
                const int first = (shape & 1) ? 0 : 3;  // ascender or x-height only
                for (int r = first; r < 9; ++r) {
                    const int row = top + r;
                    if (row < title || row >= p->height) continue;
                    uint8_t* at = p->y() + static_cast<size_t>(row) * p->width + x;
                    if ((shape & 2) || r >= 3) at[0] = (shape & 4) ? 30 : at[0];
                    if ((shape & 8) && r >= 3) at[4] = 30;
                    const bool bar = (r == 3 && (shape & 16)) || (r == 5 && (shape & 32)) || (r == 8 && (shape & 64));
                    if (bar) std::memset(at, 30, 5);
                }
            }
            x += 6;
        }
    }
}

// A busy, video-like picture: moving shaded blobs and a little sensor noise everywhere.
void Video(Picture* p, int index) {
    uint32_t seed = 99u + static_cast<uint32_t>(index) * 2654435761u;
    for (int r = 0; r < p->height; ++r)
        for (int c = 0; c < p->width; ++c) {
            int value = 60 + static_cast<int>(60 * std::sin((c + 3 * index) / 40.0) * std::cos((r - 2 * index) / 30.0));
            const int dx = c - (p->width / 2 + static_cast<int>(200 * std::sin(index / 15.0)));
            const int dy = r - p->height / 2;
            if (dx * dx + dy * dy < 120 * 120) value += 80;
            value += static_cast<int>(Next(&seed) % 13) - 6;
            p->y()[static_cast<size_t>(r) * p->width + c] = static_cast<uint8_t>(std::clamp(value + 40, 16, 235));
        }
    for (int r = 0; r < p->height / 2; ++r)
        for (int c = 0; c < p->width / 2; ++c) {
            p->u()[static_cast<size_t>(r) * (p->width / 2) + c] = static_cast<uint8_t>(110 + (c + index) % 40);
            p->v()[static_cast<size_t>(r) * (p->width / 2) + c] = static_cast<uint8_t>(150 - (r + index) % 30);
        }
}

class Decoder {
public:
    Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        avcodec_open2(context_, codec, nullptr);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~Decoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    // The luma of the picture decoded from one access unit (empty when none came out).
    std::vector<uint8_t> Decode(const uint8_t* data, int size, int* width, int* height) {
        std::vector<uint8_t> luma;
        if (av_new_packet(packet_, size) < 0) return luma;
        std::memcpy(packet_->data, data, size);
        if (avcodec_send_packet(context_, packet_) >= 0) {
            while (avcodec_receive_frame(context_, frame_) == 0) {
                *width = frame_->width;
                *height = frame_->height;
                luma.resize(static_cast<size_t>(frame_->width) * frame_->height);
                for (int r = 0; r < frame_->height; ++r)
                    std::memcpy(luma.data() + static_cast<size_t>(r) * frame_->width,
                                frame_->data[0] + static_cast<size_t>(r) * frame_->linesize[0], frame_->width);
            }
        }
        av_packet_unref(packet_);
        return luma;
    }

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(n);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

enum class Content { kSlides, kScrollingText, kVideo };
constexpr int kSlidePictures = 100;  // a new page every 5 s at 20 pictures a second

void Fill(Content content, Picture* p, int index) {
    switch (content) {
        case Content::kSlides: Page(p, index / kSlidePictures, 0); break;
        case Content::kScrollingText: Page(p, 0, (index * 3) % p->height); break;
        case Content::kVideo: Video(p, index); break;
    }
}

// 30 s of content through the encoder under one rule.
void BM_KeyFrames(benchmark::State& state, Content content, H264Encoder::Shape shape) {
    constexpr int kWidth = 1280, kHeight = 720, kFps = 20, kKbps = 2000, kPictures = 30 * kFps;
    for (auto _ : state) {
        H264Encoder encoder;
        if (!encoder.Open(kWidth, kHeight, kKbps, kFps, 1, shape)) {
            state.SkipWithError("encoder did not open");
            return;
        }
        Decoder decoder;
        Picture picture(kWidth, kHeight);
        std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 2);
        std::vector<double> quality;
        size_t bytes = 0;
        int keyFrames = 0;
        for (int i = 0; i < kPictures; ++i) {
            // A slide show as the stream sends it: a page when it comes, then again once a
            // second, refining twice and then kept alive (RTCStream).
            bool keepAlive = false;
            if (content == Content::kSlides) {
                const int sincePage = i % kSlidePictures;
                if (sincePage % kFps != 0) continue;
                keepAlive = sincePage / kFps > 2;
            }
            Fill(content, &picture, i);
            const int n = encoder.Encode(picture.y(), kWidth, picture.u(), kWidth / 2, picture.v(), kWidth / 2,
                                         out.data(), static_cast<int>(out.size()), keepAlive);
            if (n <= 0) continue;
            bytes += static_cast<size_t>(n);
            keyFrames += encoder.LastWasKeyFrame();
            int w = 0, h = 0;
            const std::vector<uint8_t> shown = decoder.Decode(out.data(), n, &w, &h);
            if (w == kWidth && h == kHeight) quality.push_back(Psnr(picture.y(), shown.data(), shown.size()));
        }
        std::sort(quality.begin(), quality.end());
        double mean = 0;
        for (double q : quality) mean += q;
        state.counters["key_frames_a_minute"] = keyFrames * 60.0 / (kPictures / double(kFps));
        state.counters["kbit_per_s"] = bytes * 8.0 / 1000.0 / (kPictures / double(kFps));
        state.counters["psnr_mean_db"] = quality.empty() ? 0 : mean / quality.size();
        state.counters["psnr_worst_5pc_db"] = quality.empty() ? 0 : quality[quality.size() / 20];
        state.counters["pictures_sent"] = static_cast<double>(quality.size());
    }
}

constexpr H264Encoder::Shape kSceneCuts{4, 1.0, true};
constexpr H264Encoder::Shape kLongGroup{10, 1.0, false};

BENCHMARK_CAPTURE(BM_KeyFrames, Slides_ScreenRule, Content::kSlides, H264Encoder::kScreenShape)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_KeyFrames, Slides_SceneCuts, Content::kSlides, kSceneCuts)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_KeyFrames, Slides_Group10s, Content::kSlides, kLongGroup)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_KeyFrames, ScrollingText_ScreenRule, Content::kScrollingText, H264Encoder::kScreenShape)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_KeyFrames, ScrollingText_SceneCuts, Content::kScrollingText, kSceneCuts)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_KeyFrames, ScrollingText_Group10s, Content::kScrollingText, kLongGroup)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_KeyFrames, Video_ScreenRule, Content::kVideo, H264Encoder::kScreenShape)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_KeyFrames, Video_SceneCuts, Content::kVideo, kSceneCuts)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_KeyFrames, Video_Group10s, Content::kVideo, kLongGroup)->Iterations(1)->Unit(benchmark::kSecond);

// A still 1080p slide at a weak pupil's low rate, made smaller (as before) or whole (as now).
void BM_StillSlideOnAWeakLink(benchmark::State& state, bool whole) {
    constexpr int kWidth = 1920, kHeight = 1080, kKbps = 400;
    for (auto _ : state) {
        Picture page(kWidth, kHeight);
        Page(&page, 3, 0, 30);  // a slide's lines, double spaced
        int w = kWidth, h = kHeight, fps = 20;
        H264Encoder::Shape shape = RTCStream::kLowShape;
        int64_t gapMs = 1000;  // the refining repeats of the smaller picture
        int64_t refineMs = 2000;
        if (whole) {
            fps = RTCStream::kLowStillFps;
            shape = RTCStream::kLowStillShape;
            gapMs = RTCStream::kLowRefineGapNs / 1000000;
            refineMs = RTCStream::kLowRefineNs / 1000000;
        } else {
            const double scale = std::min(double(RTCStream::kLowMaxWidth) / kWidth, double(RTCStream::kLowMaxHeight) / kHeight);
            w = static_cast<int>(kWidth * scale) & ~3;
            h = static_cast<int>(kHeight * scale) & ~3;
        }
        Picture sent(w, h);
        libyuv::I420Scale(page.y(), kWidth, page.u(), kWidth / 2, page.v(), kWidth / 2, kWidth, kHeight, sent.y(), w,
                          sent.u(), w / 2, sent.v(), w / 2, w, h, libyuv::kFilterBilinear);
        H264Encoder encoder;
        if (!encoder.Open(w, h, kKbps, fps, 1, shape)) {
            state.SkipWithError("encoder did not open");
            return;
        }
        Decoder decoder;
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2);
        std::vector<uint8_t> full(static_cast<size_t>(kWidth) * kHeight);
        size_t bytes = 0;
        double psnrAt[4] = {0, 0, 0, 0};
        double bytesAt[4] = {0, 0, 0, 0};
        const int64_t marksMs[4] = {500, 1000, 2000, 3000};
        for (int64_t ms = 0; ms <= 3000; ms += gapMs) {
            if (ms > refineMs) continue;
            const int n = encoder.Encode(sent.y(), w, sent.u(), w / 2, sent.v(), w / 2, out.data(),
                                         static_cast<int>(out.size()));
            if (n <= 0) continue;
            bytes += static_cast<size_t>(n);
            int dw = 0, dh = 0;
            const std::vector<uint8_t> shown = decoder.Decode(out.data(), n, &dw, &dh);
            if (shown.empty()) continue;
            // The viewer shows it at the page's size.
            libyuv::ScalePlane(shown.data(), dw, dw, dh, full.data(), kWidth, kWidth, kHeight, libyuv::kFilterBilinear);
            const double psnr = Psnr(page.y(), full.data(), full.size());
            for (int m = 0; m < 4; ++m)
                if (ms <= marksMs[m]) {
                    psnrAt[m] = psnr;
                    bytesAt[m] = static_cast<double>(bytes);
                }
        }
        state.counters["psnr_0_5s_db"] = psnrAt[0];
        state.counters["psnr_1s_db"] = psnrAt[1];
        state.counters["psnr_2s_db"] = psnrAt[2];
        state.counters["psnr_3s_db"] = psnrAt[3];
        state.counters["kbytes_by_1s"] = bytesAt[1] / 1000;
        state.counters["kbytes_by_3s"] = bytesAt[3] / 1000;
        state.counters["link_kbytes_in_3s"] = kKbps * 3 / 8.0;
    }
}
BENCHMARK_CAPTURE(BM_StillSlideOnAWeakLink, Smaller640x360_Before, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_StillSlideOnAWeakLink, WholePicture_Now, true)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

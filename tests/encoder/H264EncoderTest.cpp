// The push stream's H.264 encoder, checked by decoding its output with FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "H264Encoder.h"

namespace {

struct Picture {
    int width, height;
    std::vector<uint8_t> y, u, v;
    Picture(int w, int h) : width(w), height(h), y(w * h), u((w / 2) * (h / 2)), v((w / 2) * (h / 2)) {}
    // A moving gradient with a bright square, so motion and content are both checkable.
    void Fill(int index) {
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                int value = (c + r + index * 4) & 0xff;
                bool square = c >= (index * 3) % (width / 2) && c < (index * 3) % (width / 2) + width / 4 &&
                              r >= height / 4 && r < height / 2;
                y[r * width + c] = static_cast<uint8_t>(square ? 235 : value / 2 + 16);
            }
        }
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<uint8_t>(128 + (i % 32));
            v[i] = static_cast<uint8_t>(128 - (i % 16));
        }
    }
};

// Splits an Annex-B stream into NAL unit types.
std::vector<int> NalTypes(const uint8_t* data, int size) {
    std::vector<int> types;
    for (int i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            types.push_back(data[i + 3] & 0x1f);
            i += 3;
        }
    }
    return types;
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
    // Returns the pictures that came out.
    int Decode(const uint8_t* data, int size, std::vector<uint8_t>* lastY, int* width, int* height) {
        av_new_packet(packet_, size);
        std::memcpy(packet_->data, data, size);
        int count = 0;
        if (avcodec_send_packet(context_, packet_) >= 0) {
            while (avcodec_receive_frame(context_, frame_) == 0) {
                ++count;
                *width = frame_->width;
                *height = frame_->height;
                lastY->resize(static_cast<size_t>(frame_->width) * frame_->height);
                for (int r = 0; r < frame_->height; ++r) {
                    std::memcpy(lastY->data() + r * frame_->width, frame_->data[0] + r * frame_->linesize[0],
                                frame_->width);
                }
            }
        }
        av_packet_unref(packet_);
        return count;
    }

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    double mse = sum / a.size();
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct SizeCase {
    int width, height;
};

class H264EncoderSizes : public ::testing::TestWithParam<SizeCase> {};

// Every picture yields its access unit at once; the stream opens with the parameter
// sets, has a key frame at least every 80 pictures at 20 fps, and decodes at the input
// size with the content that went in.
TEST_P(H264EncoderSizes, StreamDecodesAtInputSizeWithKeyFramesEvery80) {
    const SizeCase size = GetParam();
    H264Encoder encoder;
    ASSERT_TRUE(encoder.Open(size.width, size.height, 2000, 20));
    Picture picture(size.width, size.height);
    std::vector<uint8_t> out(size.width * size.height * 2 + 4096);
    Decoder decoder;
    int sinceKey = 0;
    int maxGap = 0;
    int decoded = 0;
    const int pictures = 170;
    for (int i = 0; i < pictures; ++i) {
        picture.Fill(i);
        int n = encoder.Encode(picture.y.data(), size.width, picture.u.data(), size.width / 2, picture.v.data(),
                               size.width / 2, out.data(), static_cast<int>(out.size()));
        ASSERT_GT(n, 0) << "picture " << i << " gave no access unit";
        std::vector<int> types = NalTypes(out.data(), n);
        if (i == 0) {
            ASSERT_GE(n, 4);
            EXPECT_EQ(0, std::memcmp(out.data(), "\0\0\0\1", 4)) << "first unit must start with a start code";
            ASSERT_GE(types.size(), 3u);
            EXPECT_EQ(7, types[0]) << "first NAL must be the SPS";
            EXPECT_EQ(8, types[1]) << "second NAL must be the PPS";
        }
        bool key = false;
        for (int t : types) key = key || t == 5;
        if (key) {
            sinceKey = 0;
        } else {
            maxGap = std::max(maxGap, ++sinceKey);
        }
        std::vector<uint8_t> lastY;
        int w = 0, h = 0;
        int got = decoder.Decode(out.data(), n, &lastY, &w, &h);
        decoded += got;
        if (got) {
            ASSERT_EQ(size.width, w);
            ASSERT_EQ(size.height, h);
            EXPECT_GT(Psnr(lastY, picture.y), 25.0) << "picture " << i;
        }
    }
    EXPECT_LT(maxGap, 80) << "key frames must come at least every 80 pictures";
    EXPECT_EQ(pictures, decoded) << "every picture must decode on its own access unit";
}

INSTANTIATE_TEST_SUITE_P(Sizes, H264EncoderSizes,
                         ::testing::Values(SizeCase{320, 240}, SizeCase{1360, 766}, SizeCase{64, 48}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(H264Encoder, SecondOpenKeepsTheFirstSize) {
    H264Encoder encoder;
    ASSERT_TRUE(encoder.Open(160, 120, 500, 20));
    ASSERT_TRUE(encoder.Open(320, 240, 4000, 30));
    Picture picture(160, 120);
    picture.Fill(0);
    std::vector<uint8_t> out(200000);
    int n = encoder.Encode(picture.y.data(), 160, picture.u.data(), 80, picture.v.data(), 80, out.data(),
                           static_cast<int>(out.size()));
    ASSERT_GT(n, 0);
    Decoder decoder;
    std::vector<uint8_t> y;
    int w = 0, h = 0;
    ASSERT_EQ(1, decoder.Decode(out.data(), n, &y, &w, &h));
    EXPECT_EQ(160, w);
    EXPECT_EQ(120, h);
}

// An encoder that could not be opened is never run: it yields nothing instead of crashing.
TEST(H264Encoder, FailedOpenIsNeverUsed) {
    const SizeCase bad[] = {{0, 0}, {0, 480}, {640, 0}, {-8, 8}};
    for (const SizeCase& size : bad) {
        H264Encoder encoder;
        EXPECT_FALSE(encoder.Open(size.width, size.height, 1000, 20)) << size.width << "x" << size.height;
        uint8_t plane[64] = {0};
        uint8_t out[64];
        EXPECT_EQ(0, encoder.Encode(plane, 8, plane, 4, plane, 4, out, sizeof(out)));
        encoder.Close();
    }
}

// An access unit larger than the caller's buffer is not written past it; the caller can
// fetch it whole into a larger buffer, byte for byte what a roomy buffer would have got.
TEST(H264Encoder, OversizedAccessUnitStaysWithinTheBuffer) {
    H264Encoder small;
    H264Encoder roomy;
    ASSERT_TRUE(small.Open(320, 240, 8000, 20));
    ASSERT_TRUE(roomy.Open(320, 240, 8000, 20));
    Picture picture(320, 240);
    picture.Fill(3);
    std::vector<uint8_t> guard(256, 0xAB);
    std::vector<uint8_t> reference(400000);
    int expected = roomy.Encode(picture.y.data(), 320, picture.u.data(), 160, picture.v.data(), 160,
                                reference.data(), static_cast<int>(reference.size()));
    ASSERT_GT(expected, 100);
    int n = small.Encode(picture.y.data(), 320, picture.u.data(), 160, picture.v.data(), 160, guard.data(), 100);
    EXPECT_EQ(-expected, n);
    for (size_t i = 0; i < guard.size(); ++i) ASSERT_EQ(0xAB, guard[i]) << "byte " << i << " was written";
    std::vector<uint8_t> whole(expected);
    ASSERT_EQ(expected, small.CopyLastOutput(whole.data(), expected));
    EXPECT_EQ(0, std::memcmp(whole.data(), reference.data(), expected));
}

}  // namespace

namespace {

bool HasNal(const std::vector<int>& types, int type) {
    for (int t : types)
        if (t == type) return true;
    return false;
}

// A key-frame request mid-way through a group of pictures makes the very next access
// unit an IDR with its parameter sets, and only that one; the stream still decodes.
TEST(H264Encoder, KeyFrameRequestMakesTheNextPictureAnIdr) {
    const int width = 320, height = 240;
    H264Encoder encoder;
    encoder.RequestKeyFrame();  // before Open: kept for the first picture, which is an IDR anyway
    ASSERT_TRUE(encoder.Open(width, height, 2000, 20));
    Picture picture(width, height);
    std::vector<uint8_t> out(width * height * 2 + 4096);
    Decoder decoder;
    std::vector<uint8_t> lastY;
    int w = 0, h = 0;
    const int requestAt[] = {7, 8, 30};  // mid-group, twice in a row, and later on
    int next = 0;
    bool requested = false;
    for (int i = 0; i < 40; ++i) {
        if (next < 3 && i == requestAt[next]) {
            encoder.RequestKeyFrame();
            encoder.RequestKeyFrame();  // several requests before one picture make one IDR
            requested = true;
            ++next;
        }
        picture.Fill(i);
        int n = encoder.Encode(picture.y.data(), width, picture.u.data(), width / 2, picture.v.data(), width / 2,
                               out.data(), static_cast<int>(out.size()));
        ASSERT_GT(n, 0) << "picture " << i;
        std::vector<int> types = NalTypes(out.data(), n);
        const bool idr = HasNal(types, 5);
        if (i == 0 || requested) {
            EXPECT_TRUE(idr) << "picture " << i << " must be an IDR";
            EXPECT_TRUE(HasNal(types, 7) && HasNal(types, 8)) << "picture " << i << " must carry SPS and PPS";
        } else {
            EXPECT_FALSE(idr) << "picture " << i << " is inside the group and was not asked for";
        }
        requested = false;
        EXPECT_EQ(1, decoder.Decode(out.data(), n, &lastY, &w, &h)) << "picture " << i;
    }
}

// A still picture sent again to keep the stream alive: whatever detail the rate control
// would still add (a second encoder given the same pictures without the flag shows how
// much), the access unit is a handful of skipped blocks and the viewer's picture stays
// exactly the one it showed. With one thread and with slices on several.
class H264EncoderKeepAlive : public ::testing::TestWithParam<int> {};

TEST_P(H264EncoderKeepAlive, ARepeatedPictureCostsAFewBytesAndShowsTheSame) {
    const int width = 1280, height = 720;
    H264Encoder keeping, refining;
    ASSERT_TRUE(keeping.Open(width, height, 2000, 20, GetParam()));
    ASSERT_TRUE(refining.Open(width, height, 2000, 20, GetParam()));
    // Blocks of many shades and colours: the rate control would go on refining this.
    Picture picture(width, height);
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(16 + (seed >> 24) % 220);
    };
    for (uint8_t& luma : picture.y) luma = next();
    for (uint8_t& chroma : picture.u) chroma = next();
    for (uint8_t& chroma : picture.v) chroma = next();
    std::vector<uint8_t> out(width * height * 2 + 4096);
    Decoder decoder;
    std::vector<uint8_t> shown, before;
    int w = 0, h = 0;
    auto encode = [&](H264Encoder& encoder, bool keepAlive, bool decode) {
        const int n = encoder.Encode(picture.y.data(), width, picture.u.data(), width / 2, picture.v.data(),
                                     width / 2, out.data(), static_cast<int>(out.size()), keepAlive);
        EXPECT_GT(n, 0);
        if (decode) {
            before = shown;
            EXPECT_EQ(1, decoder.Decode(out.data(), n, &shown, &w, &h));
        }
        return n;
    };
    // The opening picture and two repeats that refine it, as the push stream sends them.
    for (int i = 0; i < 3; ++i) {
        encode(keeping, false, true);
        encode(refining, false, false);
    }
    int kept = 0, refined = 0;
    for (int i = 0; i < 3; ++i) {
        const int n = encode(keeping, true, true);
        kept += n;
        refined += encode(refining, false, false);
        EXPECT_LT(n, 100 * GetParam()) << "keep-alive " << i;
        EXPECT_EQ(before, shown) << "keep-alive " << i << " changed what the viewer shows";
    }
    // With slices on several threads the rate control's row-by-row choices follow how far
    // the other slices' threads have got, so how much the refining encoder adds varies
    // with the machine's load (down to some 15 times the keep-alives on two busy cores);
    // with one thread it is the same on every run.
    if (GetParam() == 1) {
        EXPECT_GT(refined, 20 * kept) << "the same repeats under the rate control";
    } else {
        EXPECT_GT(refined, 5 * kept) << "the same repeats under the rate control";
    }
    // A request for a key frame still makes an IDR of it, not a keep-alive.
    keeping.RequestKeyFrame();
    const int idr = keeping.Encode(picture.y.data(), width, picture.u.data(), width / 2, picture.v.data(), width / 2,
                                   out.data(), static_cast<int>(out.size()), true);
    EXPECT_TRUE(HasNal(NalTypes(out.data(), idr), 5));
}

INSTANTIATE_TEST_SUITE_P(Threads, H264EncoderKeepAlive, ::testing::Values(1, 4));

}  // namespace

namespace {

// A slide: a white page, a coloured title bar and rows of dark strokes like text.
Picture Slide(int width, int height) {
    Picture slide(width, height);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            uint8_t luma = 235;
            if (r < height / 7) {
                luma = 80;
            } else if ((r / 12) % 3 == 0 && (c / 5) % 5 < 3 && c > width / 16 && c < width - width / 16 &&
                       r > height / 4 && r < height - height / 6) {
                luma = 30;
            }
            slide.y[static_cast<size_t>(r) * width + c] = luma;
        }
    }
    for (int r = 0; r < height / 2; ++r) {
        for (int c = 0; c < width / 2; ++c) {
            const bool title = r < height / 14;
            slide.u[static_cast<size_t>(r) * (width / 2) + c] = title ? 180 : 128;
            slide.v[static_cast<size_t>(r) * (width / 2) + c] = title ? 90 : 128;
        }
    }
    return slide;
}

struct StillCase {
    const char* name;
    int width, height, threads;
    H264Encoder::Shape shape;
};

class H264EncoderStillSlide : public ::testing::TestWithParam<StillCase> {};

// A still slide sent as the push stream sends it: the picture, two refining repeats, then
// keep-alives once a second for longer than two of the encoder's groups, then a viewer's
// key-frame request answered with the same picture. Every picture a viewer decodes - the
// key frames that end the groups and the one asked for included - shows the slide; none is
// the flat grey of a key frame coded at the coarsest quantiser, nor a blurred one.
TEST_P(H264EncoderStillSlide, EveryPictureAViewerDecodesShowsTheSlide) {
    const StillCase& c = GetParam();
    constexpr int kFps = 20;
    H264Encoder encoder;
    ASSERT_TRUE(encoder.Open(c.width, c.height, 2000, kFps, c.threads, c.shape));
    const Picture slide = Slide(c.width, c.height);
    std::vector<uint8_t> out(static_cast<size_t>(c.width) * c.height * 2 + 4096);
    Decoder decoder;
    std::vector<uint8_t> shown;
    int w = 0, h = 0, keyFrames = 0;
    // False (with the failure told) when the picture did not come through as the slide.
    auto send = [&](bool keepAlive, const std::string& what) {
        const int n = encoder.Encode(slide.y.data(), c.width, slide.u.data(), c.width / 2, slide.v.data(),
                                     c.width / 2, out.data(), static_cast<int>(out.size()), keepAlive);
        if (n <= 0) {
            ADD_FAILURE() << what << " gave no access unit";
            return false;
        }
        const bool idr = HasNal(NalTypes(out.data(), n), 5);
        EXPECT_EQ(idr, encoder.LastWasKeyFrame()) << what;
        keyFrames += idr;
        if (decoder.Decode(out.data(), n, &shown, &w, &h) != 1) {
            ADD_FAILURE() << what << " decoded to no picture";
            return false;
        }
        const double psnr = Psnr(slide.y, shown);
        if (psnr < 35.0) {
            ADD_FAILURE() << what << (idr ? " (a key frame)" : "") << " does not show the slide: " << psnr << " dB";
            return false;
        }
        return true;
    };
    for (int i = 0; i < 3; ++i)
        if (!send(false, "picture " + std::to_string(i))) return;
    const int keepAlives = 2 * c.shape.keyFrameSeconds * kFps + 5;
    for (int i = 0; i < keepAlives; ++i)
        if (!send(true, "keep-alive " + std::to_string(i))) return;
    EXPECT_EQ(3, keyFrames) << "the opening key frame and one at each group's end";
    encoder.RequestKeyFrame();
    if (!send(false, "the key frame asked for")) return;
    EXPECT_TRUE(encoder.LastWasKeyFrame());
    for (int i = 0; i < 2; ++i)
        if (!send(false, "refining repeat " + std::to_string(i))) return;
    for (int i = 0; i < 3; ++i)
        if (!send(true, "keep-alive after the request " + std::to_string(i))) return;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, H264EncoderStillSlide,
    ::testing::Values(StillCase{"Main1080pOneThread", 1920, 1080, 1, H264Encoder::kScreenShape},
                      StillCase{"Main720pSlices", 1280, 720, 4, H264Encoder::kScreenShape},
                      StillCase{"SceneCuts720pSlices", 1280, 720, 4, {4, 1.0, true}},
                      StillCase{"LowRate", 640, 360, 1, {10, 0.25, false}}),
    [](const ::testing::TestParamInfo<StillCase>& info) { return std::string(info.param.name); });

// Screen content that differs much from one picture to the next: noise over a moving
// picture (a video, a camera), and two unrelated pictures taking turns (a flickering
// window). With the screen's rule a key frame comes only at each group's end and when
// one is asked for; the encoder's own scene-cut guess made most of these pictures key
// frames. Every picture decodes, at the rate asked for.
struct BusyCase {
    const char* name;
    void (*fill)(Picture* picture, int index);
};

void NoisyVideo(Picture* picture, int index) {
    picture->Fill(index);
    uint32_t seed = 2654435761u * static_cast<uint32_t>(index + 1);
    for (uint8_t& value : picture->y) {
        seed = seed * 1664525u + 1013904223u;
        value = static_cast<uint8_t>(std::clamp(int(value) + int(seed >> 27) - 16, 16, 235));
    }
}

void Flicker(Picture* picture, int index) {
    if (index % 2 == 0) {
        picture->Fill(index);
        return;
    }
    for (int r = 0; r < picture->height; ++r)
        for (int c = 0; c < picture->width; ++c)
            picture->y[static_cast<size_t>(r) * picture->width + c] = ((r / 8 + c / 8) % 2) ? 30 : 220;
}

class H264EncoderScreenKeyFrames : public ::testing::TestWithParam<BusyCase> {};

TEST_P(H264EncoderScreenKeyFrames, KeyFramesOnlyAtTheGroupsEndAndWhenAskedFor) {
    constexpr int kWidth = 640, kHeight = 360, kFps = 20, kPictures = 10 * kFps, kAskedAt = 50;
    H264Encoder encoder;
    ASSERT_TRUE(encoder.Open(kWidth, kHeight, 1000, kFps, 1, H264Encoder::kScreenShape));
    const int group = H264Encoder::kScreenShape.keyFrameSeconds * kFps;
    Picture picture(kWidth, kHeight);
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 2);
    Decoder decoder;
    std::vector<uint8_t> shown;
    int w = 0, h = 0;
    std::vector<int> keyFrames;
    size_t bytes = 0;
    for (int i = 0; i < kPictures; ++i) {
        GetParam().fill(&picture, i);
        if (i == kAskedAt) encoder.RequestKeyFrame();
        const int n = encoder.Encode(picture.y.data(), kWidth, picture.u.data(), kWidth / 2, picture.v.data(),
                                     kWidth / 2, out.data(), static_cast<int>(out.size()));
        ASSERT_GT(n, 0) << "picture " << i;
        bytes += static_cast<size_t>(n);
        if (HasNal(NalTypes(out.data(), n), 5)) keyFrames.push_back(i);
        ASSERT_EQ(1, decoder.Decode(out.data(), n, &shown, &w, &h)) << "picture " << i;
    }
    // The opening key frame, the one asked for, and one a group after it.
    const std::vector<int> expected = {0, kAskedAt, kAskedAt + group};
    EXPECT_EQ(expected, keyFrames);
    const double kbps = bytes * 8.0 / 1000.0 / (kPictures / double(kFps));
    EXPECT_LT(kbps, 1000 * 1.5) << "the rate asked for";
}

INSTANTIATE_TEST_SUITE_P(Content, H264EncoderScreenKeyFrames,
                         ::testing::Values(BusyCase{"NoisyVideo", NoisyVideo}, BusyCase{"Flicker", Flicker}),
                         [](const ::testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.name); });

}  // namespace

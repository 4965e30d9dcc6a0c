// The viewer's decoder under loss: an x264 stream like the host's (baseline, several
// slices a picture, a key frame every so often) reaches it with slices, pictures or
// whole key frames missing. Every picture it hands on must be exactly the picture a
// decoder makes of the intact stream; what it cannot decode whole it holds back until
// the next key frame. A stream broken on purpose makes the decoder say what it finds
// at a bounded pace only.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include "DecoderLog.h"
#include "H264Decoder.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kKeyInterval = 15;
constexpr int kPictures = 45;

// One access unit as NAL units (start codes included), in order.
struct Unit {
    std::vector<std::string> nals;
    std::string Joined() const {
        std::string all;
        for (const std::string& nal : nals) all += nal;
        return all;
    }
};

// A moving picture encoded like the host does it, four slices a picture.
std::vector<Unit> EncodeStream() {
    x264_param_t p;
    x264_param_default_preset(&p, "veryfast", "zerolatency");
    p.i_width = kWidth;
    p.i_height = kHeight;
    p.i_fps_num = 20;
    p.i_fps_den = 1;
    p.i_csp = X264_CSP_I420;
    p.i_threads = 1;
    p.i_slice_count = 4;
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.i_keyint_max = kKeyInterval;
    p.i_keyint_min = kKeyInterval;
    p.i_scenecut_threshold = 0;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = 600;
    p.i_log_level = X264_LOG_NONE;
    x264_param_apply_profile(&p, "baseline");
    x264_t* encoder = x264_encoder_open(&p);
    std::vector<uint8_t> planes(kWidth * kHeight * 3 / 2);
    std::vector<Unit> units;
    for (int n = 0; encoder && n < kPictures; ++n) {
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c)
                planes[r * kWidth + c] = static_cast<uint8_t>(((r + 3 * n) / 8 * 37 + (c + 5 * n) / 8 * 11) & 0xff);
        for (int i = 0; i < kWidth * kHeight / 4; ++i) {
            planes[kWidth * kHeight + i] = static_cast<uint8_t>(128 + (i * 7 + n * 3) % 50);
            planes[kWidth * kHeight * 5 / 4 + i] = static_cast<uint8_t>(100 + (i * 3 + n) % 60);
        }
        x264_picture_t in, out;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_I420;
        in.img.i_plane = 3;
        in.img.plane[0] = planes.data();
        in.img.plane[1] = planes.data() + kWidth * kHeight;
        in.img.plane[2] = planes.data() + kWidth * kHeight * 5 / 4;
        in.img.i_stride[0] = kWidth;
        in.img.i_stride[1] = in.img.i_stride[2] = kWidth / 2;
        in.i_pts = n;
        x264_nal_t* nals = nullptr;
        int count = 0;
        if (x264_encoder_encode(encoder, &nals, &count, &in, &out) <= 0) continue;
        Unit unit;
        for (int i = 0; i < count; ++i)
            unit.nals.emplace_back(reinterpret_cast<const char*>(nals[i].p_payload), static_cast<size_t>(nals[i].i_payload));
        units.push_back(unit);
    }
    if (encoder) x264_encoder_close(encoder);
    return units;
}

bool IsSlice(const std::string& nal) {
    const size_t header = nal[2] == 1 ? 3 : 4;
    const int type = nal[header] & 0x1f;
    return type == 1 || type == 5;
}

// Tight I420 of a picture's three planes.
std::string Planes(const uint8_t* const planes[3], const int strides[3], int width, int height) {
    std::string out;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? width : width / 2, h = plane == 0 ? height : height / 2;
        for (int r = 0; r < h; ++r) out.append(reinterpret_cast<const char*>(planes[plane] + r * strides[plane]), w);
    }
    return out;
}

std::string Planes(const I420Frame& f) {
    const uint8_t* planes[3] = {f.y, f.u, f.v};
    const int strides[3] = {f.strideY, f.strideU, f.strideV};
    return Planes(planes, strides, f.width, f.height);
}

// What plain libavcodec makes of the intact stream: the picture of every unit.
std::vector<std::string> IntactPictures(const std::vector<Unit>& units) {
    std::vector<std::string> pictures;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (const Unit& unit : units) {
        std::string data = unit.Joined();
        packet->data = reinterpret_cast<uint8_t*>(data.data());
        packet->size = static_cast<int>(data.size());
        avcodec_send_packet(context, packet);
        std::string picture;
        while (avcodec_receive_frame(context, frame) == 0) {
            picture = Planes(frame->data, frame->linesize, frame->width, frame->height);
            av_frame_unref(frame);
        }
        pictures.push_back(picture);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

enum class Fault { kNone, kLoseSlice, kCutSlice, kLosePicture, kLoseKeyFrame, kReportLoss, kJoinLate };

struct LossCase {
    const char* name;
    Fault fault;
    int at;  // the unit the fault hits (a P picture unless it is the key frame)
    // Units whose pictures must be shown; every other one must not be.
    std::set<int> hidden;
    int damaged;  // pictures the decoder patched up (and did not show)
};

std::set<int> Range(int from, int to) {
    std::set<int> out;
    for (int i = from; i < to; ++i) out.insert(i);
    return out;
}

class DecoderLossTest : public ::testing::TestWithParam<LossCase> {
protected:
    static void SetUpTestSuite() {
        units_ = new std::vector<Unit>(EncodeStream());
        intact_ = new std::vector<std::string>(IntactPictures(*units_));
    }
    static void TearDownTestSuite() {
        delete units_;
        delete intact_;
    }
    static std::vector<Unit>* units_;
    static std::vector<std::string>* intact_;
};
std::vector<Unit>* DecoderLossTest::units_ = nullptr;
std::vector<std::string>* DecoderLossTest::intact_ = nullptr;

TEST_P(DecoderLossTest, ShowsOnlyWholePicturesAndResumesAtTheNextKeyFrame) {
    const LossCase& c = GetParam();
    ASSERT_EQ(units_->size(), static_cast<size_t>(kPictures));
    ASSERT_GE((*units_)[c.at].nals.size(), 4u) << "the picture has its slices";

    qjwebrtc::H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    std::set<int> shown;
    int damaged = 0;
    int held = 0;
    for (int i = c.fault == Fault::kJoinLate ? c.at : 0; i < kPictures; ++i) {
        Unit unit = (*units_)[i];
        if (i == c.at) {
            // The last slice of the picture (slices come after the parameter sets).
            const size_t last = unit.nals.size() - 1;
            ASSERT_TRUE(IsSlice(unit.nals[last]) && IsSlice(unit.nals[last - 1]));
            if (c.fault == Fault::kLoseSlice) unit.nals.erase(unit.nals.begin() + static_cast<long>(last) - 1);
            if (c.fault == Fault::kCutSlice) unit.nals[last - 1].resize(unit.nals[last - 1].size() / 2);
            if (c.fault == Fault::kLosePicture || c.fault == Fault::kLoseKeyFrame) continue;
            if (c.fault == Fault::kReportLoss) decoder.LoseReferences();
        }
        const std::string data = unit.Joined();
        const qjwebrtc::H264Decoder::Result result =
            decoder.Decode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), [&](const I420Frame& picture) {
                EXPECT_TRUE(Planes(picture) == (*intact_)[i]) << "picture " << i << " differs from the intact stream's";
                shown.insert(i);
            });
        damaged += result.damaged;
        held += result.held ? 1 : 0;
        EXPECT_FALSE(result.refused) << "unit " << i;
        EXPECT_EQ(decoder.WaitingForKeyFrame(), result.held || result.damaged > 0) << "unit " << i;
    }
    std::set<int> expected = Range(c.fault == Fault::kJoinLate ? c.at : 0, kPictures);
    for (int i : c.hidden) expected.erase(i);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(damaged, c.damaged);
    EXPECT_EQ(decoder.Pictures(), expected.size());
    const int skipped = c.fault == Fault::kLosePicture || c.fault == Fault::kLoseKeyFrame ? 1 : 0;
    EXPECT_EQ(held, static_cast<int>(c.hidden.size()) - damaged - skipped);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DecoderLossTest,
    ::testing::Values(
        LossCase{"Intact", Fault::kNone, 5, {}, 0},
        // A slice lost or cut: the decoder conceals it; that picture and the ones that
        // refer to it stay hidden until the key frame at 15.
        LossCase{"SliceLost", Fault::kLoseSlice, 5, Range(5, 15), 1},
        LossCase{"SliceCut", Fault::kCutSlice, 7, Range(7, 15), 1},
        // A whole picture lost: libavcodec decodes the next against an older picture
        // without a word; the frame numbers tell.
        LossCase{"PictureLost", Fault::kLosePicture, 5, Range(5, 15), 0},
        LossCase{"LastPictureBeforeAKeyFrameLost", Fault::kLosePicture, 14, {14}, 0},
        // The key frame lost: nothing until the next one.
        LossCase{"KeyFrameLost", Fault::kLoseKeyFrame, 15, Range(15, 30), 0},
        // The packets' own numbers told of a loss (the decoder sees nothing wrong).
        LossCase{"LossReported", Fault::kReportLoss, 20, Range(20, 30), 0},
        // Joined in the middle of a group: from its next key frame on.
        LossCase{"JoinedLate", Fault::kJoinLate, 3, Range(3, 15), 0}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

TEST(DecoderInput, RefusedOrEmptyDataLeavesTheDecoderWaitingForAKeyFrame) {
    const std::vector<Unit> units = EncodeStream();
    qjwebrtc::H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    int pictures = 0;
    auto count = [&pictures](const I420Frame&) { ++pictures; };
    const std::string key = units[0].Joined();
    decoder.Decode(reinterpret_cast<const uint8_t*>(key.data()), key.size(), count);
    ASSERT_EQ(pictures, 1);
    EXPECT_FALSE(decoder.Decode(nullptr, 0, count).held);
    // A slice whose data is noise: concealed or refused, never shown.
    std::string noisy = units[1].Joined();
    for (size_t i = noisy.size() / 3; i < noisy.size(); i += 7) noisy[i] = static_cast<char>(noisy[i] ^ 0x5a);
    const auto result = decoder.Decode(reinterpret_cast<const uint8_t*>(noisy.data()), noisy.size(), count);
    EXPECT_EQ(pictures, 1);
    EXPECT_TRUE(result.refused || result.damaged > 0 || result.held);
    EXPECT_TRUE(decoder.WaitingForKeyFrame());
}

// Where the program's log goes (standard error), caught in a file while it lives.
class LogCapture {
public:
    LogCapture() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        file_ = std::tmpfile();
        if (file_) dup2(fileno(file_), STDERR_FILENO);
    }
    ~LogCapture() { Stop(); }
    // Bytes written to the log meanwhile; the log goes back where it was.
    long Stop() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        struct stat st {};
        if (file_ && fstat(fileno(file_), &st) == 0) bytes_ = static_cast<long>(st.st_size);
        if (file_) std::fclose(file_);
        file_ = nullptr;
        return bytes_;
    }

private:
    int saved_ = -1;
    FILE* file_ = nullptr;
    long bytes_ = 0;
};

// A host sends key frames whose slices are noise after their first bytes, as fast as
// they go: each one reaches libavcodec (a key frame always does), which has something to
// say about each. The log takes the first lines and then a bounded number per window.
TEST(HostileStream, TheDecodersMessagesReachTheLogAtABoundedPace) {
    Unit broken = EncodeStream().at(0);
    uint32_t noise = 12345;
    for (std::string& nal : broken.nals) {
        if (!IsSlice(nal)) continue;
        for (size_t i = 12; i < nal.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            nal[i] = static_cast<char>(noise >> 16);
        }
    }
    const std::string data = broken.Joined();
    qjwebrtc::H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    const uint64_t leftOutBefore = qjwebrtc::DecoderLog::LinesLeftOut();
    constexpr auto kFeed = std::chrono::seconds(3);
    int units = 0, shown = 0;
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kFeed) {
        decoder.Decode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), [&](const I420Frame&) { ++shown; });
        ++units;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long bytes = log.Stop();
    const uint64_t leftOut = qjwebrtc::DecoderLog::LinesLeftOut() - leftOutBefore;
    std::printf("%d broken key frames in %.1f s: %ld bytes logged, %llu decoder lines left out\n", units, seconds,
                bytes, static_cast<unsigned long long>(leftOut));
    EXPECT_EQ(shown, 0);
    EXPECT_GT(bytes, 0) << "nothing of what the decoder said was kept";
    // Each window that began meanwhile (and the one under way) writes its lines and one
    // line of how many it left out; a line of libavcodec is well under 200 bytes.
    const long windows = static_cast<long>(seconds * 1e9 / qjwebrtc::DecoderLog::kWindowNs) + 2;
    EXPECT_LE(bytes, windows * (qjwebrtc::DecoderLog::kLinesPerWindow + 1) * 200)
        << "the log grew with the broken stream";
    EXPECT_GT(leftOut, 0u) << "the stream said no more than the allowance: the test shows nothing";
}

}  // namespace

// The push stream against the real WebRTC library: the SDP hand-over through its owner,
// status handling, and the whole path on loopback - the test display captured, encoded
// and pushed to a loopback relay, and a play connection that decodes the pictures and
// the sound.
#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "H264Reassembler.h"
#include "LoopbackRelay.h"
#include "Pacer.h"
#include "QJRtcApi.h"
#include "MeetingRecorder.h"
#include "RTCStream.h"
#include "RtcTestPeers.h"
#include "TempDir.h"
#include "TonePlayer.h"
#include "ToneShare.h"
#include "WaitUntil.h"
#include "corelink.h"

// Last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

// The host's side of the stream: keeps the offer, the connection events and the last
// picture.
class Owner : public RtcStreamCallback {
public:
    void OnOffer(std::string sdp) override {
        std::lock_guard<std::mutex> guard(lock_);
        offer_ = sdp;
        changed_.notify_all();
    }
    void OnConnected() override { Event(1); }
    void OnDisconnected() override { Event(-1); }
    void OnVideoFrame(const I420Frame& frame) override {
        std::lock_guard<std::mutex> guard(lock_);
        ++pictures_;
        width_ = frame.width;
        height_ = frame.height;
        lastY_.resize(static_cast<size_t>(frame.width) * frame.height);
        for (int r = 0; r < frame.height; ++r)
            std::memcpy(&lastY_[static_cast<size_t>(r) * frame.width], frame.y + r * frame.strideY, frame.width);
    }
    void OnAudio(const float* const planes[2], int frames) override {
        std::lock_guard<std::mutex> guard(lock_);
        audioFrames_ += frames;
    }

    bool WaitOffer(std::string* offer, int ms) {
        std::unique_lock<std::mutex> guard(lock_);
        bool ok = changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return !offer_.empty(); });
        *offer = offer_;
        return ok;
    }
    bool WaitConnected(int ms) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(ms),
                                 [&] { return !events_.empty() && events_.back() == 1; });
    }
    std::vector<int> Events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    int Pictures(int* width, int* height, std::vector<uint8_t>* lastY) {
        std::lock_guard<std::mutex> guard(lock_);
        *width = width_;
        *height = height_;
        if (lastY) *lastY = lastY_;
        return pictures_;
    }
    long AudioFrames() {
        std::lock_guard<std::mutex> guard(lock_);
        return audioFrames_;
    }

private:
    void Event(int e) {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(e);
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::string offer_;
    std::vector<int> events_;
    int pictures_ = 0, width_ = 0, height_ = 0;
    std::vector<uint8_t> lastY_;
    long audioFrames_ = 0;
};

class RTCStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bg::InitBridge(0, nullptr); }
};

// Statuses 201, 201, -207, -208, 201 reach the owner as connected, disconnected,
// connected; other codes (a key-frame request among them) change nothing. A stream that
// is gone hears nothing.
TEST_F(RTCStreamTest, StatusCodesBecomeConnectionEventsOnce) {
    Owner owner;
    auto stream = std::make_unique<RTCStream>(1000, false, &owner);
    char text[] = "status";
    for (int code : std::initializer_list<int>{200, QJRTC_PUSH_CONNECTED, QJRTC_PUSH_CONNECTED, QJRTC_PUSH_WRITE_VIDEO_ERROR,
                     QJRTC_PUSH_KEY_FRAME_REQUEST, QJRTC_PUSH_DISCONNECTED, QJRTC_PUSH_CLOSED, QJRTC_PUSH_SWAP_ERROR,
                     QJRTC_PUSH_KEY_FRAME_REQUEST, QJRTC_PUSH_CONNECTED}) {
        RTCStream::OnRtcStatus(1, code, text, stream.get());
    }
    EXPECT_EQ((std::vector<int>{1, -1, 1}), owner.Events());
    EXPECT_TRUE(stream->IsConnected());
    RTCStream* gone = stream.get();
    stream.reset();
    RTCStream::OnRtcStatus(1, QJRTC_PUSH_DISCONNECTED, text, gone);
    EXPECT_EQ((std::vector<int>{1, -1, 1}), owner.Events());
}

// Offers that cannot be read fail the exchange and leave the answer slot untouched.
TEST_F(RTCStreamTest, UnreadableOffersFailTheExchange) {
    Owner owner;
    RTCStream stream(1000, false, &owner);
    const std::string offers[] = {
        "not base64 at all!",
        CD->codec->Base64Encode("{not json"),
        CD->codec->Base64Encode("{\"type\":\"offer\"}\n"),
        CD->codec->Base64Encode("{\"sdp\":\"\",\"type\":\"offer\"}\n"),
        CD->codec->Base64Encode("{\"sdp\":5,\"type\":\"offer\"}\n"),
        CD->codec->Base64Encode("[1,2]"),
    };
    for (const std::string& offer : offers) {
        char* answer = nullptr;
        std::vector<char> text(offer.begin(), offer.end());
        text.push_back('\0');
        EXPECT_EQ(-1, RTCStream::SwapSdp(text.data(), &answer, &stream)) << offer;
        EXPECT_EQ(nullptr, answer);
    }
}

// An answer handed in before the exchange waits is taken at once, and goes back as a
// compact answer envelope.
TEST_F(RTCStreamTest, EarlyAnswerIsUsedAtOnce) {
    Owner owner;
    RTCStream stream(1000, false, &owner);
    stream.SetRemoteAnswer("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n");
    std::string offer = qjtest::LoopbackRelay::WrapEnvelope("offer", "v=0\r\n");
    char* answer = nullptr;
    auto start = Clock::now();
    ASSERT_EQ(0, RTCStream::SwapSdp(&offer[0], &answer, &stream));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ("{\"sdp\":\"v=0\\r\\no=- 1 1 IN IP4 127.0.0.1\\r\\n\",\"type\":\"answer\"}\n",
              CD->codec->Base64Decode(answer));
}

// Destroying the stream while its exchange waits for an answer ends the exchange and
// returns promptly.
TEST_F(RTCStreamTest, DestroyWhileWaitingForTheAnswerReturns) {
    Owner owner;
    auto stream = std::make_unique<RTCStream>(1000, true, &owner);
    std::string offer;
    ASSERT_TRUE(owner.WaitOffer(&offer, 10000)) << "the library's offer must reach the owner";
    EXPECT_NE(std::string::npos, offer.find("m=video"));
    EXPECT_NE(std::string::npos, offer.find("m=audio"));
    auto start = Clock::now();
    stream.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(owner.Events().empty());
}

struct RoundCase {
    int width, height;
    int encodedWidth, encodedHeight;  // 0: the picture is skipped
};

class RTCStreamPictureSizes : public RTCStreamTest, public ::testing::WithParamInterface<RoundCase> {};

// Pictures are cut to a width of a multiple of 8 and an even height; a picture too small
// to encode is skipped without touching the encoder. A second size re-opens the encoder
// and the stream keeps going.
TEST_P(RTCStreamPictureSizes, PicturesAreRoundedForTheEncoder) {
    const RoundCase c = GetParam();
    Owner owner;
    RTCStream stream(1000, false, &owner);
    char text[] = "connected";
    for (int size : {0, 1, 0}) {
        // The library has one status listener for the process: a late "closed" of an
        // earlier test's connection may reach this stream, so it is told again.
        RTCStream::OnRtcStatus(1, QJRTC_PUSH_CONNECTED, text, &stream);
        const int w = size ? 640 : c.width;
        const int h = size ? 360 : c.height;
        std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4, 0x80);
        qjdc::CaptureFrame frame;
        frame.planes[0] = bgra.data();
        frame.strides[0] = w * 4;
        frame.width = w;
        frame.height = h;
        stream.OnFrame(frame);
    }
    int width = 0, height = 0;
    int pictures = owner.Pictures(&width, &height, nullptr);
    EXPECT_EQ(c.encodedWidth ? 3 : 1, pictures);
    if (c.encodedWidth) {
        EXPECT_EQ(c.encodedWidth, width);
        EXPECT_EQ(c.encodedHeight, height);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RTCStreamPictureSizes,
                         ::testing::Values(RoundCase{1366, 767, 1360, 766}, RoundCase{1920, 1080, 1920, 1080},
                                           RoundCase{7, 100, 0, 0}, RoundCase{100, 1, 0, 0},
                                           RoundCase{8, 2, 8, 2}));

// A grab that shows what the one before showed is not converted again: the owner (the
// preview, the recorder) sees a picture once until it changes - one changed pixel is a
// change - or until it asks for it again.
TEST_F(RTCStreamTest, UnchangedPicturesReachTheOwnerOnceUntilTheyChange) {
    Owner owner;
    RTCStream stream(1000, false, &owner);
    // The library has one status listener for the process: a late "closed" of an earlier
    // test's connection may reach this stream, so it is told it is connected before
    // each group of pictures.
    char text[] = "connected";
    auto connected = [&] { RTCStream::OnRtcStatus(1, QJRTC_PUSH_CONNECTED, text, &stream); };
    const int w = 640, h = 360;
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4, 0x80);
    qjdc::CaptureFrame frame;
    frame.planes[0] = bgra.data();
    frame.strides[0] = w * 4;
    frame.width = w;
    frame.height = h;
    int width = 0, height = 0;
    connected();
    for (int i = 0; i < 10; ++i) stream.OnFrame(frame);
    EXPECT_EQ(1, owner.Pictures(&width, &height, nullptr)) << "a still screen is converted once";

    bgra[(static_cast<size_t>(h - 1) * w + (w - 1)) * 4] = 0x81;  // the last pixel
    connected();
    for (int i = 0; i < 5; ++i) stream.OnFrame(frame);
    EXPECT_EQ(2, owner.Pictures(&width, &height, nullptr));

    stream.RequestPicture();
    connected();
    stream.OnFrame(frame);
    stream.OnFrame(frame);
    EXPECT_EQ(3, owner.Pictures(&width, &height, nullptr)) << "asked for, the picture comes once more";
}

// A mixer without sources still delivers (silent) blocks while connected; a stream
// without audio creates nothing.
TEST_F(RTCStreamTest, MixerWithoutSourcesDeliversSilenceOnlyWhenAudioIsEnabled) {
    Owner withAudio, withoutAudio;
    RTCStream audible(1000, true, &withAudio);
    RTCStream mute(1000, false, &withoutAudio);
    audible.SetAudioSource(0);
    mute.SetAudioSource(0);
    char text[] = "connected";
    RTCStream::OnRtcStatus(1, QJRTC_PUSH_CONNECTED, text, &audible);
    RTCStream::OnRtcStatus(1, QJRTC_PUSH_CONNECTED, text, &mute);
    // The audible stream's blocks show that the time for the mute one's has passed.
    EXPECT_TRUE(qjtest::WaitUntil([&] { return withAudio.AudioFrames() > 4 * 1024L; }, 5000));
    EXPECT_EQ(0L, withoutAudio.AudioFrames());
}

// --- The whole path on loopback -------------------------------------------------------

struct PlaySink : qjtest::SwapContext {
    std::mutex mutex;
    qjtest::H264Reassembler video;
    std::vector<std::string> audio;
};

int OnPlayVideo(void* data, int len, void* user) {
    auto* sink = static_cast<PlaySink*>(static_cast<qjtest::SwapContext*>(user));
    std::lock_guard<std::mutex> guard(sink->mutex);
    sink->video.AddPayload(static_cast<uint8_t*>(data), len);
    return 0;
}

int OnPlayAudio(void* data, int len, void* user) {
    auto* sink = static_cast<PlaySink*>(static_cast<qjtest::SwapContext*>(user));
    std::lock_guard<std::mutex> guard(sink->mutex);
    sink->audio.emplace_back(static_cast<char*>(data), len);
    return 0;
}

// Pictures in an Annex-B stream: slices that begin one (the first macroblock's
// number, coded first in the slice header, is 0).
int CountPictures(const std::string& annexB) {
    int pictures = 0;
    for (size_t at = annexB.find(std::string("\0\0\1", 3)); at != std::string::npos && at + 4 < annexB.size();
         at = annexB.find(std::string("\0\0\1", 3), at + 3)) {
        const int type = annexB[at + 3] & 0x1f;
        pictures += (type == 1 || type == 5) && (static_cast<uint8_t>(annexB[at + 4]) & 0x80);
    }
    return pictures;
}

// Decodes Opus payloads to the left channel.
std::vector<float> DecodeOpus(const std::vector<std::string>& payloads) {
    std::vector<float> left;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_OPUS);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 48000;
    av_channel_layout_default(&ctx->ch_layout, 2);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return left;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (const std::string& payload : payloads) {
        av_new_packet(pkt, static_cast<int>(payload.size()));
        std::memcpy(pkt->data, payload.data(), payload.size());
        if (avcodec_send_packet(ctx, pkt) == 0) {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                for (int i = 0; i < frame->nb_samples; ++i) {
                    float s = frame->format == AV_SAMPLE_FMT_FLTP   ? reinterpret_cast<float*>(frame->data[0])[i]
                              : frame->format == AV_SAMPLE_FMT_FLT ? reinterpret_cast<float*>(frame->data[0])[2 * i]
                                                                    : reinterpret_cast<int16_t*>(frame->data[0])[2 * i] / 32768.0f;
                    left.push_back(s);
                }
            }
        }
        av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return left;
}

// A window over the whole test display with four bright, distinct quadrants.
class PatternWindow {
public:
    bool Show() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        int screen = DefaultScreen(display_);
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display_, screen);
        window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, width_, height_, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display_, window_);
        Redraw();
        return true;
    }
    // Redraws (an override-redirect window keeps no contents of its own), with a small
    // mark at the top left that moves on each call, so that every redraw is a change
    // of the picture; the quadrants' middles stay as they are.
    void Redraw() {
        if (!display_) return;
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        const unsigned long colors[4] = {0xFFFFFF, 0x202020, 0xC0C0C0, 0x606060};
        for (int q = 0; q < 4; ++q) {
            XSetForeground(display_, gc, colors[q]);
            XFillRectangle(display_, window_, gc, (q % 2) * width_ / 2, (q / 2) * height_ / 2, width_ / 2, height_ / 2);
        }
        XSetForeground(display_, gc, 0x000000);
        XFillRectangle(display_, window_, gc, 16 * (redraws_++ % 16), 0, 16, 16);
        XFreeGC(display_, gc);
        XSync(display_, False);
    }
    // Covers the window with fine detail of many shades instead (small blocks, as text
    // and pictures look to an encoder), the same on every run.
    void DrawDetail() {
        if (!display_) return;
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        for (int y = 0; y < height_; y += 6)
            for (int x = 0; x < width_; x += 6) {
                XSetForeground(display_, gc, next() & 0xffffff);
                XFillRectangle(display_, window_, gc, x, y, 6, 6);
            }
        XFreeGC(display_, gc);
        XSync(display_, False);
    }
    // Covers the window with a slide instead: a white page, a coloured title bar and rows
    // of dark strokes like text.
    void DrawSlide() {
        if (!display_) return;
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        XSetForeground(display_, gc, 0xFFFFFF);
        XFillRectangle(display_, window_, gc, 0, 0, width_, height_);
        XSetForeground(display_, gc, 0x2850A0);
        XFillRectangle(display_, window_, gc, 0, 0, width_, height_ / 7);
        XSetForeground(display_, gc, 0x202020);
        for (int y = height_ / 4; y < height_ - height_ / 6; y += 36)
            for (int x = width_ / 16; x < width_ - width_ / 16; x += 25) XFillRectangle(display_, window_, gc, x, y, 15, 12);
        XFreeGC(display_, gc);
        XSync(display_, False);
    }
    ~PatternWindow() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    int width_ = 0, height_ = 0;

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    int redraws_ = 0;
};

// The whole desktop, without the pointer.
ShareSource WholeDesktop() {
    ShareSource whole;
    whole.id = -1;
    whole.captureCursor = false;
    return whole;
}

// Hands the stream's offer to the loopback relay, gives the answer back and waits for
// the push connection to come up.
::testing::AssertionResult ConnectThroughRelay(RTCStream& stream, Owner& owner, qjtest::LoopbackRelay& relay) {
    std::string offer;
    if (!owner.WaitOffer(&offer, 10000)) return ::testing::AssertionFailure() << "no offer";
    std::string answerEnvelope;
    if (!relay.AnswerPush(qjtest::LoopbackRelay::WrapEnvelope("offer", offer), &answerEnvelope))
        return ::testing::AssertionFailure() << "the relay gave no answer";
    std::string answerType, answer;
    if (!qjtest::LoopbackRelay::UnwrapEnvelope(answerEnvelope, &answerType, &answer))
        return ::testing::AssertionFailure() << "the answer envelope does not read";
    stream.SetRemoteAnswer(answer);
    if (!owner.WaitConnected(15000)) return ::testing::AssertionFailure() << "the push connection must come up";
    return ::testing::AssertionSuccess();
}

TEST_F(RTCStreamTest, ScreenAndSoundReachAPlayerThroughTheRelay) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display: run under scripts/with-test-env";
    PatternWindow pattern;
    ASSERT_TRUE(pattern.Show());
    qjtest::LoopbackRelay relay;
    ASSERT_TRUE(relay.Start());

    Owner owner;
    auto stream = std::make_unique<RTCStream>(4000, true, &owner);
    stream->SetAudioSource(2);
    stream->SetVideoSource(WholeDesktop());

    ASSERT_TRUE(ConnectThroughRelay(*stream, owner, relay));

    PlaySink sink;
    sink.relay = &relay;
    sink.play = true;
    int playId = QJRtcInitPlayer2(&qjtest::RelaySwap, &OnPlayVideo, &OnPlayAudio, static_cast<qjtest::SwapContext*>(&sink));
    ASSERT_GT(playId, 0);
    {
        // The screen changes ten times a second while the tone plays, until the player
        // has pictures and three seconds of sound (the tone's start, which a busy machine
        // delays, lies well before the last of it), and the owner has as much.
        qjtest::TonePlayer tone(1000.0);
        qjtest::Pacer pacer(std::chrono::milliseconds(100));
        const bool enough = qjtest::WaitUntil(
            [&] {
                pattern.Redraw();
                pacer.Next();
                int w = 0, h = 0;
                if (owner.Pictures(&w, &h, nullptr) <= 20 || owner.AudioFrames() <= 48000L) return false;
                std::lock_guard<std::mutex> guard(sink.mutex);
                return sink.audio.size() >= 150 && CountPictures(sink.video.AnnexB()) > 12;
            },
            30000, 0);
        EXPECT_TRUE(enough) << "the player did not get pictures and sound";
    }
    QJRtcUninit(playId);

    int sentWidth = 0, sentHeight = 0;
    std::vector<uint8_t> sentY;
    int sentPictures = owner.Pictures(&sentWidth, &sentHeight, &sentY);
    EXPECT_EQ(pattern.width_ & ~7, sentWidth);
    EXPECT_EQ(pattern.height_ & ~1, sentHeight);
    EXPECT_GT(sentPictures, 20) << "pictures at 20 per second for 4 s";
    EXPECT_GT(owner.AudioFrames(), 48000L) << "mixed sound goes to the owner too";

    std::string annexB;
    std::vector<std::string> audio;
    {
        std::lock_guard<std::mutex> guard(sink.mutex);
        annexB = sink.video.AnnexB();
        audio = sink.audio;
    }
    int decoded = 0, width = 0, height = 0;
    std::vector<uint8_t> lastY;
    EXPECT_TRUE(qjtest::H264Reassembler::DecodeAnnexB(annexB, &decoded, &width, &height, &lastY));
    EXPECT_GT(decoded, 10);
    ASSERT_EQ(sentWidth, width);
    ASSERT_EQ(sentHeight, height);
    // The decoded picture shows the display: the quadrants' brightness, in order.
    auto lumaAt = [&](int x, int y) { return static_cast<int>(lastY[static_cast<size_t>(y) * width + x]); };
    const int qx[4] = {width / 4, 3 * width / 4, width / 4, 3 * width / 4};
    const int qy[4] = {height / 4, height / 4, 3 * height / 4, 3 * height / 4};
    const int expected[4] = {235, 43, 181, 97};  // limited-range luma of the four greys
    for (int q = 0; q < 4; ++q) EXPECT_NEAR(expected[q], lumaAt(qx[q], qy[q]), 12) << "quadrant " << q;

    std::vector<float> sound = DecodeOpus(audio);
    ASSERT_GT(sound.size(), 48000u) << "at least a second of sound arrives";
    std::vector<float> tail(sound.end() - 24000, sound.end() - 4800);
    EXPECT_GT(qjtest::ToneShare(tail, 1000.0), 0.5) << "the tone played on the host is heard";

    auto start = Clock::now();
    stream.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// A viewer that joins late asks for a key frame through the relay: the stream answers
// with an IDR within a few pictures instead of at the end of its 80-picture group.
TEST_F(RTCStreamTest, KeyFrameRequestOfTheReceiverBringsAnIdrEarly) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display: run under scripts/with-test-env";
    PatternWindow pattern;
    ASSERT_TRUE(pattern.Show());
    qjtest::LoopbackRelay relay;
    ASSERT_TRUE(relay.Start());

    Owner owner;
    auto stream = std::make_unique<RTCStream>(2000, false, &owner);
    stream->SetVideoSource(WholeDesktop());
    ASSERT_TRUE(ConnectThroughRelay(*stream, owner, relay));

    // Pictures are counted by RTP time stamp: each advances it by 50 ms at 90 kHz.
    constexpr uint32_t kPicture = 4500;
    // Waits while the screen keeps changing.
    auto waitUntil = [&](const std::function<bool()>& done, int seconds) {
        return qjtest::WaitUntil(
            [&] {
                pattern.Redraw();
                return done();
            },
            seconds * 1000, 20);
    };
    ASSERT_TRUE(waitUntil([&] { return !relay.IdrTimestamps().empty(); }, 15)) << "the stream opens with an IDR";
    const uint32_t opening = relay.IdrTimestamps().front();
    // Nothing before it: a receiver can start with the very first picture.
    EXPECT_EQ(relay.Timestamps(true).front(), opening);
    // Well inside the group: the periodic IDR is 80 pictures after the opening one.
    ASSERT_TRUE(waitUntil([&] { return relay.Timestamps(true).back() - opening >= 10 * kPicture; }, 20));
    const uint32_t askedAt = relay.Timestamps(true).back();
    ASSERT_LT(askedAt - opening, 40 * kPicture) << "pictures came too fast to ask mid-group";
    EXPECT_EQ(relay.IdrTimestamps().size(), 1u) << "no IDR inside the group before the request";
    ASSERT_TRUE(relay.RequestKeyFrame());

    ASSERT_TRUE(waitUntil([&] { return relay.IdrTimestamps().size() >= 2; }, 15)) << "no IDR after the request";
    const uint32_t answered = relay.IdrTimestamps()[1];
    EXPECT_GT(answered, askedAt);
    EXPECT_LT(answered - opening, 60 * kPicture) << "the IDR must come well before the periodic one";
    EXPECT_EQ((std::vector<int>{1}), owner.Events()) << "a key-frame request is not a connection event";

    auto start = Clock::now();
    stream.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// A still screen: after its first pictures, the stream sends about one picture a
// second, soon of a few bytes each, and a viewer's key-frame request is answered at once
// with an IDR of the picture on the screen - not with the next picture a second later.
TEST_F(RTCStreamTest, AStillScreenSendsAboutOnePictureASecondAndAnswersAKeyFrameRequestAtOnce) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display: run under scripts/with-test-env";
    PatternWindow pattern;
    ASSERT_TRUE(pattern.Show());
    pattern.DrawDetail();  // drawn once, never again
    qjtest::LoopbackRelay relay;
    ASSERT_TRUE(relay.Start());

    Owner owner;
    auto stream = std::make_unique<RTCStream>(2000, false, &owner);
    stream->SetVideoSource(WholeDesktop());
    ASSERT_TRUE(ConnectThroughRelay(*stream, owner, relay));

    // Arrival times of the pictures, by polling the relay's count.
    std::vector<Clock::time_point> arrivals;
    auto waitForPictures = [&](size_t count, int seconds) {
        return qjtest::WaitUntil(
            [&] {
                const size_t seen = relay.Timestamps(true).size();
                while (arrivals.size() < seen) arrivals.push_back(Clock::now());
                return arrivals.size() >= count;
            },
            seconds * 1000, 5);
    };
    // While the window is being drawn every grab is a change; then the screen is still,
    // and the first picture that follows the one before it by most of a second is the
    // first one sent again.
    ASSERT_TRUE(waitForPictures(1, 15)) << "the stream must start";
    size_t firstRepeat = 0;
    const auto quietBy = Clock::now() + std::chrono::seconds(20);
    for (size_t seen = 2; firstRepeat == 0 && Clock::now() < quietBy && waitForPictures(seen, 20); ++seen)
        if (arrivals[seen - 1] - arrivals[seen - 2] > std::chrono::milliseconds(800)) firstRepeat = seen - 1;
    ASSERT_NE(0u, firstRepeat) << "the stream never went quiet: " << arrivals.size() << " pictures";
    ASSERT_TRUE(waitForPictures(firstRepeat + 4, 20)) << "a still screen must still send now and then";
    const double threeIntervals =
        std::chrono::duration<double>(arrivals[firstRepeat + 3] - arrivals[firstRepeat]).count();
    EXPECT_GE(threeIntervals, 2.5) << "three pictures of a still screen came within " << threeIntervals << " s";
    // Past its first repeats a still picture costs little: it only keeps the stream
    // alive, and the rate control does not spend a changed picture's share of the bit
    // rate on it again and again.
    const std::vector<size_t> bytes = relay.VideoBytes();
    ASSERT_GE(bytes.size(), firstRepeat + 4);
    for (size_t i = firstRepeat + 2; i < bytes.size(); ++i) EXPECT_LT(bytes[i], 1000u) << "picture " << i;

    // Asked right after a picture, when the next one of a still screen is a second away:
    // the next picture is the answer, an IDR, and it does not wait for that second. Of
    // three requests, each right after a still picture (the relay's requests are further
    // apart than the push side's window for joiners' requests), the answers together come
    // within two of the still screen's intervals; answering with the next still picture
    // would take three.
    std::chrono::steady_clock::duration answering{};
    for (int request = 0; request < 3; ++request) {
        ASSERT_TRUE(waitForPictures(relay.Timestamps(true).size() + 1, 20));
        const size_t idrsBefore = relay.IdrTimestamps().size();
        const size_t picturesBefore = relay.Timestamps(true).size();
        const auto asked = Clock::now();
        ASSERT_TRUE(relay.RequestKeyFrame());
        ASSERT_TRUE(qjtest::WaitUntil([&] { return relay.IdrTimestamps().size() > idrsBefore; }, 15000))
            << "no IDR after request " << request;
        answering += Clock::now() - asked;
        const std::vector<uint32_t> pictures = relay.Timestamps(true);
        ASSERT_GT(pictures.size(), picturesBefore);
        EXPECT_EQ(pictures[picturesBefore], relay.IdrTimestamps()[idrsBefore])
            << "the first picture after request " << request << " must be the IDR";
    }
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(answering).count(),
              2 * RTCStream::kStillRefreshNs / 1000000)
        << "ms for three key-frame requests: they waited for the still screen's next picture";

    auto start = Clock::now();
    stream.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// Key frames in an Annex-B stream: IDR slices that begin a picture.
int CountKeyFrames(const std::string& annexB) {
    int keyFrames = 0;
    for (size_t at = annexB.find(std::string("\0\0\1", 3)); at != std::string::npos && at + 4 < annexB.size();
         at = annexB.find(std::string("\0\0\1", 3), at + 3)) {
        keyFrames += (annexB[at + 3] & 0x1f) == 5 && (static_cast<uint8_t>(annexB[at + 4]) & 0x80);
    }
    return keyFrames;
}

double LumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    const double mse = sum / a.size();
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The teacher shares a window, then an area, then the screen, which then shows a still
// slide. Once the stream has gone quiet (keep-alives only), a viewer asks for a key frame:
// the key frame it gets decodes to the slide the host captured, at least as finely as the
// viewer had it, not to a grey or blurred picture, and so does what it shows after the
// refining repeats.
TEST_F(RTCStreamTest, AKeyFrameAskedForOnAStillSlideAfterSourceSwitchesShowsTheSlide) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display: run under scripts/with-test-env";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, display);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 320, 240, 0, 0, 0xC0C0C0);
    XStoreName(display, window, "shared window");
    XMapWindow(display, window);
    XSync(display, False);
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
        },
        5000));
    // Over everything, the shared window included.
    PatternWindow pattern;
    ASSERT_TRUE(pattern.Show());
    pattern.DrawSlide();
    qjtest::LoopbackRelay relay;
    ASSERT_TRUE(relay.Start());

    Owner owner;
    auto stream = std::make_unique<RTCStream>(2000, false, &owner);
    ShareSource shared;
    shared.id = static_cast<int>(window);
    shared.isWindow = true;
    shared.captureCursor = false;
    stream->SetVideoSource(shared);
    ASSERT_TRUE(ConnectThroughRelay(*stream, owner, relay));
    PlaySink sink;
    sink.relay = &relay;
    sink.play = true;
    const int playId =
        QJRtcInitPlayer2(&qjtest::RelaySwap, &OnPlayVideo, &OnPlayAudio, static_cast<qjtest::SwapContext*>(&sink));
    ASSERT_GT(playId, 0);

    auto waitForSize = [&](int width, int height) {
        return qjtest::WaitUntil(
            [&] {
                int w = 0, h = 0;
                owner.Pictures(&w, &h, nullptr);
                return w == width && h == height;
            },
            15000);
    };
    ASSERT_TRUE(waitForSize(320, 240)) << "the window must be shared";
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(sink.mutex);
            return CountPictures(sink.video.AnnexB()) > 0;
        },
        15000))
        << "the viewer must get the window's pictures";
    ShareSource area = WholeDesktop();
    area.x = 64;
    area.y = 48;
    area.width = 800;
    area.height = 600;
    stream->SetVideoSource(area);
    ASSERT_TRUE(waitForSize(800, 600)) << "the area must be shared";
    ShareSource screen = WholeDesktop();
    screen.id = 0;
    stream->SetVideoSource(screen);
    ASSERT_TRUE(waitForSize(pattern.width_ & ~7, pattern.height_ & ~1)) << "the screen must be shared";

    // Quiet: the picture and its refining repeats went out, keep-alives follow.
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            const std::vector<size_t> bytes = relay.VideoBytes();
            return bytes.size() >= 2 && bytes[bytes.size() - 1] < 1000 && bytes[bytes.size() - 2] < 1000;
        },
        30000))
        << "the still slide must come down to keep-alives";
    int width = 0, height = 0;
    std::vector<uint8_t> slide;
    owner.Pictures(&width, &height, &slide);

    size_t keyFramesBefore = 0;
    std::string beforeRequest;
    {
        std::lock_guard<std::mutex> guard(sink.mutex);
        beforeRequest = sink.video.AnnexB();
        keyFramesBefore = CountKeyFrames(beforeRequest);
    }
    int decoded = 0, w = 0, h = 0;
    std::vector<uint8_t> shown;
    ASSERT_TRUE(qjtest::H264Reassembler::DecodeAnnexB(beforeRequest, &decoded, &w, &h, &shown));
    // The slide as the viewer had it (its detail at this rate is what it is).
    const double shownBefore = LumaPsnr(slide, shown);
    ASSERT_GT(shownBefore, 25.0) << "the viewer did not get the slide in the first place";
    ASSERT_TRUE(relay.RequestKeyFrame());
    // What the viewer has when the key frame arrives: it is the last picture.
    std::string atKeyFrame;
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(sink.mutex);
            if (static_cast<size_t>(CountKeyFrames(sink.video.AnnexB())) <= keyFramesBefore) return false;
            atKeyFrame = sink.video.AnnexB();
            return true;
        },
        15000, 2))
        << "no key frame after the request";
    ASSERT_TRUE(qjtest::H264Reassembler::DecodeAnnexB(atKeyFrame, &decoded, &w, &h, &shown));
    ASSERT_EQ(width, w);
    ASSERT_EQ(height, h);
    EXPECT_GT(LumaPsnr(slide, shown), shownBefore - 1.0)
        << "the key frame shows the slide coarser than the viewer had it (" << shownBefore << " dB)";
    // Two more pictures later (the refining repeats): still the slide, finer.
    const size_t picturesAtKeyFrame = relay.Timestamps(true).size();
    ASSERT_TRUE(qjtest::WaitUntil([&] { return relay.Timestamps(true).size() >= picturesAtKeyFrame + 2; }, 15000));
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(sink.mutex);
            return CountPictures(sink.video.AnnexB()) >= CountPictures(atKeyFrame) + 2;
        },
        15000));
    std::string later;
    {
        std::lock_guard<std::mutex> guard(sink.mutex);
        later = sink.video.AnnexB();
    }
    ASSERT_TRUE(qjtest::H264Reassembler::DecodeAnnexB(later, &decoded, &w, &h, &shown));
    EXPECT_GT(LumaPsnr(slide, shown), shownBefore - 1.0)
        << "the slide stays coarser than the viewer had it (" << shownBefore << " dB)";

    QJRtcUninit(playId);
    stream.reset();
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

}  // namespace

namespace {

// The host's recording path: pictures and blocks of the stream go to the recorder under
// the host's recorder lock.
class RecordingOwner : public Owner {
public:
    void OnVideoFrame(const I420Frame& frame) override {
        Owner::OnVideoFrame(frame);
        std::lock_guard<std::mutex> guard(recorderLock);
        if (recorder) recorder->WriteVideo(frame);
    }
    void OnAudio(const float* const planes[2], int frames) override {
        Owner::OnAudio(planes, frames);
        auto before = Clock::now();
        {
            std::lock_guard<std::mutex> guard(recorderLock);
            if (recorder) recorder->WriteAudio(planes, frames);
        }
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
        if (took > longestAudioMs) longestAudioMs = took;
    }
    std::mutex recorderLock;
    std::unique_ptr<MeetingRecorder> recorder;
    std::atomic<long> longestAudioMs{0};
};

// A shared window that closes during a recording: the pictures stop, sound goes on, the
// mixer is never held up, and ending the recording returns with a file that reads back.
TEST_F(RTCStreamTest, ClosingTheSharedWindowDuringARecordingDoesNotHang) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display: run under scripts/with-test-env";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, display);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 320, 240, 0, 0, 0xC0C0C0);
    XStoreName(display, window, "shared window");
    XMapWindow(display, window);
    XSync(display, False);
    // The window manager maps it in its own time.
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
        },
        5000));

    qjtest::TempDir dir;
    ASSERT_TRUE(dir.Create("qj-stream-record"));
    const std::string path = dir.path() + "/session.mp4";

    RecordingOwner owner;
    auto stream = std::make_unique<RTCStream>(1000, true, &owner);
    stream->SetAudioSource(0);
    char text[] = "connected";
    RTCStream::OnRtcStatus(1, QJRTC_PUSH_CONNECTED, text, stream.get());
    ShareSource shared;
    shared.id = static_cast<int>(window);
    shared.isWindow = true;
    shared.captureCursor = false;
    stream->SetVideoSource(shared);

    int width = 0, height = 0;
    qjtest::WaitUntil([&] { return owner.Pictures(&width, &height, nullptr) > 0; }, 5000);
    ASSERT_GT(width, 0) << "the window must be captured";
    {
        RecordSettings settings;
        settings.path = path;
        settings.width = width;
        settings.height = height;
        auto recorder = std::make_unique<MeetingRecorder>();
        ASSERT_TRUE(recorder->Open(settings));
        std::lock_guard<std::mutex> guard(owner.recorderLock);
        owner.recorder = std::move(recorder);
    }
    // A second and a half of the window and its sound recorded...
    int w = 0, h = 0;
    const int picturesAtOpen = owner.Pictures(&w, &h, nullptr);
    const long soundAtOpen = owner.AudioFrames();
    // (A still window gives a picture about once a second.)
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] { return owner.Pictures(&w, &h, nullptr) > picturesAtOpen && owner.AudioFrames() >= soundAtOpen + 72000; },
        15000))
        << "the recording got no pictures";
    XDestroyWindow(display, window);
    XSync(display, False);
    // ... then three and a half seconds of sound alone: far more than a full audio queue
    // of blocks.
    const long soundAtClose = owner.AudioFrames();
    ASSERT_TRUE(qjtest::WaitUntil([&] { return owner.AudioFrames() >= soundAtClose + 168000; }, 20000))
        << "the sound stopped with the window";

    auto closing = std::async(std::launch::async, [&] {
        std::unique_ptr<MeetingRecorder> recorder;
        {
            std::lock_guard<std::mutex> guard(owner.recorderLock);
            recorder = std::move(owner.recorder);
        }
        recorder->Stop();
        recorder.reset();
        stream.reset();
    });
    ASSERT_EQ(std::future_status::ready, closing.wait_for(std::chrono::seconds(30))) << "ending the session hung";
    EXPECT_LT(owner.longestAudioMs.load(), 1000L) << "the mixer was held up by the recorder";
    XCloseDisplay(display);

    AVFormatContext* input = nullptr;
    ASSERT_EQ(0, avformat_open_input(&input, path.c_str(), nullptr, nullptr)) << "the file must read back";
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    int video = 0, audio = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        video += input->streams[i]->codecpar->codec_id == AV_CODEC_ID_H264;
        audio += input->streams[i]->codecpar->codec_id == AV_CODEC_ID_AAC;
    }
    EXPECT_EQ(1, video);
    EXPECT_EQ(1, audio);
    // The sound went on well past the pictures, which stopped after 1.5 s (a busy
    // machine delivers the 5 s of sound a little short).
    EXPECT_GT(input->duration, 3 * AV_TIME_BASE);
    avformat_close_input(&input);
}

}  // namespace

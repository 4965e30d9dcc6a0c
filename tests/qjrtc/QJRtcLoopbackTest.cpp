// A push and a play connection of the library talking through a loopback relay:
// status codes, RTP time stamps, payloads, H.264 that decodes at the sent size, and
// Opus that plays as the tone it was.
#include "H264Reassembler.h"
#include "H264TestEncoder.h"
#include "LoopbackRelay.h"
#include "Pacer.h"
#include "RtcTestPeers.h"
#include "ToneShare.h"
#include "WaitUntil.h"

#include <QJRtcApi.h>
#include <opus/opus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <sstream>
#include <thread>

using namespace qjtest;

namespace {

// The interface gives a play connection one user pointer for its swap and its
// packet callbacks alike.
struct PlaySink : SwapContext {
    std::mutex mutex;
    H264Reassembler video;
    int videoPackets = 0;
    bool badPayload = false;
    std::vector<std::string> audio;
};

PlaySink* SinkOf(void* user) { return static_cast<PlaySink*>(static_cast<SwapContext*>(user)); }

int OnVideo(void* data, int len, void* user) {
    PlaySink* sink = SinkOf(user);
    std::lock_guard<std::mutex> lock(sink->mutex);
    ++sink->videoPackets;
    if (!sink->video.AddPayload(static_cast<uint8_t*>(data), len)) sink->badPayload = true;
    return 0;
}

int OnAudio(void* data, int len, void* user) {
    PlaySink* sink = SinkOf(user);
    std::lock_guard<std::mutex> lock(sink->mutex);
    sink->audio.emplace_back(static_cast<char*>(data), len);
    return 0;
}

// Indexes of the codes in a delivery order, -1 when missing.
int IndexOf(const std::vector<int>& codes, int code) {
    auto it = std::find(codes.begin(), codes.end(), code);
    return it == codes.end() ? -1 : static_cast<int>(it - codes.begin());
}

constexpr int kWidth = 320, kHeight = 240, kFrames = 24;

// A loopback relay and a status listener, and the push and play connections a case
// opens through that relay.
class QJRtcLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(relay_.Start());
        status_ = &StatusRecorder::New();
        status_->Register();
        pushCtx_.relay = &relay_;
    }

    // A push connection through the relay; pushCtx_ may change the answer first.
    int OpenPush(QJRtcBool audio, QJRtcBool video) { return QJRtcInit2(&RelaySwap, audio, video, &pushCtx_); }

    // A play connection through the relay; sink is the user pointer of its callbacks.
    int OpenPlay(SwapContext* sink, CallbackPacket video, CallbackPacket audio) {
        sink->relay = &relay_;
        sink->play = true;
        return QJRtcInitPlayer2(&RelaySwap, video, audio, sink);
    }

    // Connection-state reports raised before the opening call returned carry peer 0.
    ::testing::AssertionResult BothConnected() {
        if (!status_->WaitFor(201, -1, 15000)) return ::testing::AssertionFailure() << "push never connected";
        if (!status_->WaitFor(101, -1, 15000)) return ::testing::AssertionFailure() << "play never connected";
        if (!relay_.WaitConnected(15000)) return ::testing::AssertionFailure() << "the relay never joined them";
        return ::testing::AssertionSuccess();
    }

    LoopbackRelay relay_;
    StatusRecorder* status_ = nullptr;
    SwapContext pushCtx_;
};

}  // namespace

TEST_F(QJRtcLoopback, PushReachesPlayThroughRelay) {
    int push = OpenPush(1, 1);
    ASSERT_GT(push, 0);
    PlaySink sink;
    int play = OpenPlay(&sink, &OnVideo, &OnAudio);
    ASSERT_GT(play, 0);
    ASSERT_TRUE(BothConnected());
    // Push and play reports are told apart by their codes; each in its order.
    std::vector<int> codes = status_->Codes(-1);
    EXPECT_GE(IndexOf(codes, 200), 0);
    EXPECT_LT(IndexOf(codes, 200), IndexOf(codes, 201));
    EXPECT_GE(IndexOf(codes, 100), 0);
    EXPECT_LT(IndexOf(codes, 100), IndexOf(codes, 101));
    for (const StatusReport& r : status_->Reports()) {
        if (r.code == 200 || r.code == 201) {
            EXPECT_TRUE(r.peer == push || r.peer == 0) << r.peer;
        }
        if (r.code == 100 || r.code == 101) {
            EXPECT_TRUE(r.peer == play || r.peer == 0) << r.peer;
        }
        if (r.code == 201 || r.code == 101) {
            EXPECT_EQ(r.msg, "connected");
        }
    }

    // 20 fps video and 50 packets per second of audio, paced roughly in real time.
    H264TestEncoder encoder(kWidth, kHeight, 20);
    ASSERT_TRUE(encoder.ok());
    std::vector<std::string> audioSent;
    Pacer pacer(std::chrono::milliseconds(10));
    for (int tick = 0, frame = 0; tick < kFrames * 5 / 2; ++tick) {
        std::string packet = {static_cast<char>(0xf8), static_cast<char>(0xff), static_cast<char>(0xfe),
                              static_cast<char>(tick & 0xff)};
        ASSERT_EQ(QJWriteAudio(push, packet.data(), static_cast<int>(packet.size()), 20000), 0);
        audioSent.push_back(packet);
        if (tick * 2 >= frame * 5 && frame < kFrames) {  // every 50 ms of the 20 ms ticks
            std::string au = encoder.Next();
            ASSERT_FALSE(au.empty());
            ASSERT_EQ(QJWriteVideo(push, au.data(), static_cast<int>(au.size()), 50000), 0);
            ++frame;
            // An empty write is accepted, sends nothing and does not move the time stamp.
            if (frame == kFrames / 2) {
                ASSERT_EQ(QJWriteVideo(push, au.data(), 0, 50000), 0);
            }
        }
        pacer.Next();
    }

    // Everything has arrived once the relay saw every picture, the audio is complete
    // and the play side holds as many whole pictures as were sent.
    const bool arrived = WaitUntil(
        [&] {
            if (relay_.Timestamps(true).size() < kFrames) return false;
            std::lock_guard<std::mutex> lock(sink.mutex);
            if (sink.audio.size() < audioSent.size()) return false;
            int pictures = 0, width = 0, height = 0;
            return sink.video.Decode(&pictures, &width, &height) && pictures >= kFrames;
        },
        10000);
    EXPECT_TRUE(arrived) << "not everything sent arrived";

    std::vector<uint32_t> vts = relay_.Timestamps(true), ats = relay_.Timestamps(false);
    ASSERT_EQ(vts.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(ats.size(), audioSent.size());
    for (size_t i = 1; i < vts.size(); ++i) EXPECT_EQ(vts[i] - vts[i - 1], 4500u) << "frame " << i;
    for (size_t i = 1; i < ats.size(); ++i) EXPECT_EQ(ats[i] - ats[i - 1], 960u) << "packet " << i;

    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_FALSE(sink.badPayload);
        EXPECT_EQ(sink.audio, audioSent);
        int pictures = 0, width = 0, height = 0;
        ASSERT_TRUE(sink.video.Decode(&pictures, &width, &height));
        EXPECT_EQ(pictures, kFrames);
        EXPECT_EQ(width, kWidth);
        EXPECT_EQ(height, kHeight);
    }

    QJRtcUninit(play);
    QJRtcUninit(push);
    EXPECT_TRUE(status_->WaitFor(-208, push, 5000));
    EXPECT_TRUE(status_->WaitFor(-108, play, 5000));
    EXPECT_EQ(QJWriteVideo(push, const_cast<char*>("x"), 1, 50000), -1);
}

namespace {

struct CountingSink : SwapContext {
    std::atomic<int> video{0};
    std::atomic<int> audio{0};
};

int RefuseVideo(void*, int, void* user) {
    ++static_cast<CountingSink*>(static_cast<SwapContext*>(user))->video;
    return -1;
}

int CountAudio(void*, int, void* user) {
    ++static_cast<CountingSink*>(static_cast<SwapContext*>(user))->audio;
    return 0;
}

}  // namespace

TEST_F(QJRtcLoopback, NegativeCallbackStopsOnlyItsTrackAndUninitEndsReadersCleanly) {
    int push = OpenPush(1, 1);
    ASSERT_GT(push, 0);
    CountingSink sink;
    int play = OpenPlay(&sink, &RefuseVideo, &CountAudio);
    ASSERT_GT(play, 0);
    ASSERT_TRUE(BothConnected());

    H264TestEncoder encoder(kWidth, kHeight, 20);
    std::atomic<bool> stop{false};
    std::atomic<int> audioWritten{0};
    std::thread audioWriter([&] {
        char packet[] = {static_cast<char>(0xf8), static_cast<char>(0xff), static_cast<char>(0xfe)};
        Pacer pacer(std::chrono::milliseconds(20));
        while (!stop.load()) {
            if (QJWriteAudio(push, packet, 3, 20000) == 0) ++audioWritten;
            pacer.Next();
        }
    });
    Pacer pacer(std::chrono::milliseconds(50));
    for (int i = 0; i < 10; ++i) {
        std::string au = encoder.Next();
        ASSERT_EQ(QJWriteVideo(push, au.data(), static_cast<int>(au.size()), 50000), 0);
        pacer.Next();
    }
    // The pictures after the first have gone by once audio written a second after the
    // last of them was played: both tracks share one transport, and the pictures' jitter
    // buffer holds them for less than that second longer than the sound's does.
    EXPECT_TRUE(WaitUntil([&] { return sink.video.load() >= 1; }, 10000)) << "the first picture was read";
    const int afterLastPicture = audioWritten.load() + 50;
    EXPECT_TRUE(WaitUntil([&] { return sink.audio.load() >= std::max(20, afterLastPicture); }, 15000));
    EXPECT_EQ(sink.video.load(), 1) << "a negative result stops reading that track";
    EXPECT_GE(sink.audio.load(), 20) << "the other track goes on";

    QJRtcUninit(play);  // while audio still flows
    ASSERT_TRUE(status_->WaitFor(-108, play, 5000));
    stop = true;
    audioWriter.join();
    QJRtcUninit(push);
    ASSERT_TRUE(status_->WaitFor(-208, push, 5000));
    ASSERT_TRUE(status_->Flush());
    int readErrors[2] = {0, 0}, closed = 0;
    for (int code : status_->Codes(play)) {
        if (code == -100) ++readErrors[0];
        if (code == -101) ++readErrors[1];
        if (code == -108) ++closed;
        EXPECT_NE(code, -106);
        EXPECT_NE(code, -107);
    }
    EXPECT_LE(readErrors[0], 1);
    EXPECT_LE(readErrors[1], 1);
    EXPECT_EQ(closed, 1);
}

namespace {

struct ClosingSink : SwapContext {
    std::atomic<int> id{0};
    std::atomic<int> calls{0};
};

int UninitOwnConnection(void*, int, void* user) {
    auto* sink = static_cast<ClosingSink*>(static_cast<SwapContext*>(user));
    if (sink->calls.fetch_add(1) == 0) QJRtcUninit(sink->id.load());
    return 0;
}

}  // namespace

TEST_F(QJRtcLoopback, APacketCallbackMayCloseItsOwnConnection) {
    int push = OpenPush(1, 0);
    ASSERT_GT(push, 0);
    ClosingSink sink;
    int play = OpenPlay(&sink, nullptr, &UninitOwnConnection);
    ASSERT_GT(play, 0);
    sink.id = play;
    ASSERT_TRUE(BothConnected());
    char packet[] = {static_cast<char>(0xf8), static_cast<char>(0xff), static_cast<char>(0xfe)};
    Pacer pacer(std::chrono::milliseconds(20));
    for (int i = 0; i < 25 && !status_->WaitFor(-108, play, 0); ++i) {
        ASSERT_EQ(QJWriteAudio(push, packet, 3, 20000), 0);
        pacer.Next();
    }
    EXPECT_TRUE(status_->WaitFor(-108, play, 5000));
    EXPECT_EQ(sink.calls.load(), 1);
    QJRtcUninit(push);
    EXPECT_TRUE(status_->WaitFor(-208, push, 5000));
}

namespace {

// The answer refuses the audio section, and the low-rate video a plain receiver does not
// know either: port 0, out of the bundle, inactive.
std::string RejectAudio(const std::string& sdp) {
    std::string out;
    std::istringstream in(sdp);
    bool refused = false;
    int videoSections = 0;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            const bool video = line.rfind("m=video", 0) == 0;
            refused = !video || ++videoSections > 1;
            if (refused) line = line.substr(0, line.find(' ')) + " 0" + line.substr(line.find(' ', 8));
        }
        if (line.rfind("a=group:BUNDLE", 0) == 0) line = "a=group:BUNDLE video0";
        if (refused && (line == "a=recvonly" || line == "a=sendrecv")) line = "a=inactive";
        out += line + "\r\n";
    }
    return out;
}

}  // namespace

TEST_F(QJRtcLoopback, AnAnswerThatRefusesATrackDoesNotBreakThePush) {
    pushCtx_.mutateAnswer = RejectAudio;
    int push = OpenPush(1, 1);
    if (push <= 0) return;  // refusing such an answer outright is fine too
    ASSERT_TRUE(status_->WaitFor(201, -1, 15000));
    H264TestEncoder encoder(kWidth, kHeight, 20);
    char packet[] = {static_cast<char>(0xf8), static_cast<char>(0xff), static_cast<char>(0xfe)};
    Pacer pacer(std::chrono::milliseconds(20));
    for (int i = 0; i < 10; ++i) {
        std::string au = encoder.Next();
        EXPECT_EQ(QJWriteVideo(push, au.data(), static_cast<int>(au.size()), 50000), 0);
        EXPECT_EQ(QJWriteAudio(push, packet, 3, 20000), 0);
        pacer.Next();
    }
    WaitUntil([&] { return relay_.Timestamps(true).size() >= 10; }, 5000);
    EXPECT_EQ(relay_.Timestamps(true).size(), 10u) << "video goes on";
    EXPECT_TRUE(relay_.Timestamps(false).empty());
    QJRtcUninit(push);
    EXPECT_TRUE(status_->WaitFor(-208, push, 5000));
}

// The receiving side of a push asks for a key frame (what a relay does for a viewer that
// joined late): the push connection reports it under its own id with its own text, and
// nothing else changes state. The receiver spaces out its PLIs itself, so the window is
// seen here only as a lower bound on the spacing of reports; the exact coalescing is
// checked on the gate with a clock of its own.
TEST_F(QJRtcLoopback, KeyFrameRequestsOfTheReceiverAreReported) {
    int push = OpenPush(0, 1);
    ASSERT_GT(push, 0);
    ASSERT_TRUE(status_->WaitFor(201, -1, 15000)) << "push never connected";

    H264TestEncoder encoder(kWidth, kHeight, 20);
    ASSERT_TRUE(encoder.ok());
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        Pacer pacer(std::chrono::milliseconds(50));
        while (!stop.load()) {
            std::string au = encoder.Next();
            if (QJWriteVideo(push, au.data(), static_cast<int>(au.size()), 50000) != 0) return;
            pacer.Next();
        }
    });
    auto keyFrameReports = [&] {
        std::vector<StatusReport> out;
        for (const StatusReport& r : status_->Reports())
            if (r.code == QJRTC_PUSH_KEY_FRAME_REQUEST) out.push_back(r);
        return out;
    };
    // When each request was made, to hold every report against the requests before it.
    std::vector<std::chrono::steady_clock::time_point> requested;
    auto request = [&] {
        requested.push_back(std::chrono::steady_clock::now());
        return relay_.RequestKeyFrame();
    };

    // Video has to reach the relay before it has anything to ask about.
    ASSERT_TRUE(WaitUntil([&] { return relay_.Timestamps(true).size() >= 3; }, 5000));
    EXPECT_TRUE(keyFrameReports().empty()) << "nobody asked yet";

    const int burst = 4;
    Pacer pacer(std::chrono::milliseconds(20));
    for (int i = 0; i < burst; ++i) {
        ASSERT_TRUE(request());
        pacer.Next();
    }
    StatusReport first;
    ASSERT_TRUE(status_->WaitFor(QJRTC_PUSH_KEY_FRAME_REQUEST, push, 5000, &first)) << "the request never came back";
    EXPECT_EQ(first.msg, "key frame request");

    // A later request, once the window of the last report has passed, is reported again:
    // requests go on, each given time to come back, until one does.
    bool reportedAgain = false;
    for (int i = 0; i < 10 && !reportedAgain; ++i) {
        const size_t before = keyFrameReports().size();
        ASSERT_TRUE(request());
        reportedAgain = WaitUntil([&] { return keyFrameReports().size() > before; }, 500);
    }
    EXPECT_TRUE(reportedAgain) << "a request after the window is reported again";
    const std::vector<StatusReport> all = keyFrameReports();
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].peer, push);
        const auto askedBefore = std::count_if(requested.begin(), requested.end(),
                                               [&](std::chrono::steady_clock::time_point t) { return t < all[i].at; });
        EXPECT_GE(askedBefore, static_cast<long>(i + 1)) << "never more reports than requests, report " << i;
        // Raised at least 300 ms apart; delivery may shift each a little.
        if (i > 0) EXPECT_GE(all[i].at - all[i - 1].at, std::chrono::milliseconds(150)) << "report " << i;
    }

    stop = true;
    feeder.join();
    // Informational only: the connection neither failed nor reconnected meanwhile.
    for (int code : status_->Codes(push)) {
        EXPECT_NE(code, QJRTC_PUSH_FAILED);
        EXPECT_NE(code, QJRTC_PUSH_DISCONNECTED);
        EXPECT_NE(code, QJRTC_PUSH_CLOSED);
    }
    QJRtcUninit(push);
    EXPECT_TRUE(status_->WaitFor(QJRTC_PUSH_CLOSED, push, 5000));
}

namespace {

struct SoundSink : SwapContext {
    std::mutex mutex;
    std::vector<std::string> packets;
};

int KeepAudio(void* data, int len, void* user) {
    auto* sink = static_cast<SoundSink*>(static_cast<SwapContext*>(user));
    std::lock_guard<std::mutex> lock(sink->mutex);
    sink->packets.emplace_back(static_cast<char*>(data), len);
    return 0;
}

bool HasAudioRetransmission(const std::string& sdp) {
    const size_t audio = sdp.find("\nm=audio");
    if (audio == std::string::npos) return false;
    const std::string section = sdp.substr(audio, sdp.find("\nm=", audio + 1) - audio);
    return section.find(" rtx/") != std::string::npos;
}

// The play connection is answered by a peer that sends audio on one SSRC (what a
// browser or a media server does) or with a retransmission stream paired to it (what
// older peers did): either way the pushed tone comes out of the decoder.
class QJRtcPlayAudio : public QJRtcLoopback, public ::testing::WithParamInterface<bool> {};

}  // namespace

TEST_P(QJRtcPlayAudio, PushedToneIsPlayed) {
    const bool answerWithAudioRtx = GetParam();
    relay_.SetPlayAudioRetransmission(answerWithAudioRtx);
    int push = OpenPush(1, 0);
    ASSERT_GT(push, 0);
    SoundSink sink;
    int play = OpenPlay(&sink, nullptr, &KeepAudio);
    ASSERT_GT(play, 0);
    std::string type, pushOffer = relay_.LastPushOffer(), playAnswer;
    ASSERT_TRUE(LoopbackRelay::UnwrapEnvelope(sink.answer, &type, &playAnswer));
    EXPECT_FALSE(HasAudioRetransmission(pushOffer)) << pushOffer;
    ASSERT_EQ(HasAudioRetransmission(playAnswer), answerWithAudioRtx) << playAnswer;
    ASSERT_TRUE(BothConnected());

    // One second of a 440 Hz tone in 20 ms Opus packets, paced in real time.
    constexpr int kRate = 48000, kFrame = 960, kPackets = 50;
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(kRate, 2, OPUS_APPLICATION_AUDIO, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<opus_int16> pcm(kFrame * 2);
    std::vector<unsigned char> packet(4000);
    Pacer pacer(std::chrono::milliseconds(20));
    for (int n = 0, t = 0; n < kPackets; ++n) {
        for (int i = 0; i < kFrame; ++i, ++t) {
            const auto v = static_cast<opus_int16>(12000 * std::sin(2 * 3.14159265358979 * 440 * t / kRate));
            pcm[2 * i] = pcm[2 * i + 1] = v;
        }
        const int size = opus_encode(encoder, pcm.data(), kFrame, packet.data(), static_cast<int>(packet.size()));
        ASSERT_GT(size, 0);
        ASSERT_EQ(QJWriteAudio(push, reinterpret_cast<char*>(packet.data()), size, 20000), 0);
        pacer.Next();
    }
    opus_encoder_destroy(encoder);

    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(sink.mutex);
            return sink.packets.size() >= static_cast<size_t>(kPackets);
        },
        10000))
        << "not every packet arrived";

    OpusDecoder* decoder = opus_decoder_create(kRate, 2, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<float> left;
    std::vector<float> out(kFrame * 2 * 6);
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        for (const std::string& p : sink.packets) {
            const int samples = opus_decode_float(decoder, reinterpret_cast<const unsigned char*>(p.data()),
                                                  static_cast<opus_int32>(p.size()), out.data(), kFrame * 6, 0);
            ASSERT_EQ(samples, kFrame);
            for (int i = 0; i < samples; ++i) left.push_back(out[2 * i]);
        }
    }
    opus_decoder_destroy(decoder);
    // The encoder's first few milliseconds are its own start-up, not the tone.
    left.erase(left.begin(), left.begin() + 5 * kFrame);
    EXPECT_GT(ToneShare(left, 440), 0.8);
    EXPECT_LT(ToneShare(left, 1000), 0.05);

    QJRtcUninit(play);
    QJRtcUninit(push);
    EXPECT_TRUE(status_->WaitFor(-208, push, 5000));
    EXPECT_TRUE(status_->WaitFor(-108, play, 5000));
}

INSTANTIATE_TEST_SUITE_P(AnswerShapes, QJRtcPlayAudio, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AudioWithRetransmission" : "AudioOnOneSsrc");
                         });

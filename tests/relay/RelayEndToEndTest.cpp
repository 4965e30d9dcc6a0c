// relaycast_win driven over its pipe channel as the program drives it: one push
// stream (id 0) from libqjrtc, viewers in their own processes (the real player,
// PeerConnectionWrapper) or in this process (qjwebrtc), all on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base64Text.h"
#include "ForeignViewer.h"
#include "InProcessViewer.h"
#include "PeerConnectionFactory.h"
#include "RelayUnderTest.h"
#include "SanitizerRuntime.h"
#include "TestProcess.h"
#include "TestPublisher.h"
#include "WaitUntil.h"

using namespace relaytest;

namespace {

struct ViewerStats {
    unsigned long long pictures = 0;
    unsigned long long matched = 0;
    int width = 0;
    int height = 0;
};

bool ParseStats(const std::string& line, ViewerStats* stats) {
    if (line.compare(0, 6, "stats ") != 0) return false;
    return sscanf(line.c_str(), "stats pictures=%llu matched=%llu width=%d height=%d", &stats->pictures,
                  &stats->matched, &stats->width, &stats->height) == 4;
}

// A player process (PeerConnectionWrapper) joined to the relay under the given id.
class ViewerProcess {
public:
    bool Join(RelayUnderTest& relay, uint32_t id, const std::vector<std::string>& env = {}) {
        if (!process_.Start({std::string(RELAY_TEST_VIEWER)}, env)) return false;
        std::string offer;
        if (!process_.WaitForPrefix("offer ", offer, 15000 * qjtest::kSanitizerTimeScale)) return false;
        std::string answer;
        if (!relay.Channel().Exchange(id, Base64Text::Decode(offer), &answer, 10000) || answer.empty()) return false;
        return process_.WriteLine("answer " + Base64Text::Encode(answer));
    }

    // Reads stats lines until the viewer has matched at least `matched` pictures.
    bool WaitMatched(unsigned long long matched, int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string line;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!process_.ReadLine(line, 1000)) continue;
            ViewerStats stats;
            if (ParseStats(line, &stats)) {
                last_ = stats;
                if (stats.matched >= matched) return true;
            }
        }
        return false;
    }

    const ViewerStats& Last() const { return last_; }
    pid_t Pid() const { return process_.Pid(); }
    void Kill() { process_.Kill(SIGKILL); process_.Wait(5000); }

private:
    qjtest::TestProcess process_;
    ViewerStats last_;
};

// Goertzel power of one frequency.
double TonePower(const std::vector<int16_t>& samples, double frequency, int rate) {
    double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (int16_t sample : samples) {
        double s = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double Rms(const std::vector<int16_t>& samples) {
    double total = 0;
    for (int16_t sample : samples) total += static_cast<double>(sample) * sample;
    return samples.empty() ? 0 : std::sqrt(total / samples.size());
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// A null sink of this test's own, so that sound other tests play at the same time
// does not mix into what is checked; unloaded at the end.
class PrivateSink {
public:
    PrivateSink() : name_("qj_relaytest_" + std::to_string(getpid())) {
        std::string index = CommandOutput("pactl load-module module-null-sink sink_name=" + name_ + " 2>/dev/null");
        module_ = atoi(index.c_str());
        if (module_ <= 0) name_.clear();
    }
    ~PrivateSink() {
        if (module_ > 0) CommandOutput("pactl unload-module " + std::to_string(module_) + " 2>/dev/null");
    }
    // Empty when no sink could be made (no sound server).
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    int module_ = 0;
};

// A still screen that answers key-frame requests, as the host does, but sends no key
// frame of its own for longer than a test lasts, and whose first key frame is lost on
// the way: only a request can bring a picture.
TestPublisher::Options StillScreenWithoutItsFirstKeyFrame() {
    TestPublisher::Options options;
    options.still = true;
    options.audio = false;
    options.keyInterval = 100000;
    options.answerKeyFrameRequests = true;
    options.loseFirstKeyFrame = true;
    return options;
}

class RelayEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(relay_.Start()) << "relaycast_win did not connect to its channel";
    }

    // Joins an in-process viewer under id (edit may change its offer first) and hands
    // it the relay's answer; answer is empty when the relay refused the offer.
    bool JoinInProcess(InProcessViewer& viewer, uint32_t id, std::string* answer,
                       const std::function<void(std::string&)>& edit = nullptr) {
        std::string offer;
        if (!viewer.Offer() || !viewer.WaitOffer(&offer, 10000)) return false;
        if (edit) edit(offer);
        if (!relay_.Channel().Exchange(id, offer, answer, 10000)) return false;
        if (!answer->empty()) viewer.Answer(*answer);
        return true;
    }

    // Another viewer joins under id and decodes pictures sent from now on: what a viewer
    // looked at meanwhile would have had the same pictures.
    void ExpectPicturesFlowTo(uint32_t id) {
        std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory(qjwebrtc::PeerConnectionFactory::Create(nullptr));
        ASSERT_TRUE(factory);
        InProcessViewer other(factory.get());
        std::string answer;
        ASSERT_TRUE(JoinInProcess(other, id, &answer));
        ASSERT_FALSE(answer.empty());
        ASSERT_TRUE(other.WaitMatched(5, 15000 * qjtest::kSanitizerTimeScale)) << "no picture reached another viewer";
    }

    RelayUnderTest relay_;
};

TEST_F(RelayEndToEndTest, ThreeViewersSeeAndHearThePushAndSurviveALostOne) {
    TestPublisher publisher(&relay_.Channel());
    TestPublisher::Options options;
    ASSERT_TRUE(publisher.Start(options)) << "the push stream did not connect through the relay";

    PrivateSink sink;
    ASSERT_FALSE(sink.Name().empty()) << "no PulseAudio server in this environment (run under scripts/with-test-env)";
    std::vector<std::unique_ptr<ViewerProcess>> viewers;
    for (uint32_t id = 1; id <= 3; ++id) {
        viewers.push_back(std::make_unique<ViewerProcess>());
        ASSERT_TRUE(viewers.back()->Join(relay_, id, {"PULSE_SINK=" + sink.Name()}))
            << "viewer " << id << " did not get an answer";
    }
    for (size_t i = 0; i < viewers.size(); ++i) {
        ASSERT_TRUE(viewers[i]->WaitMatched(20, 20000)) << "viewer " << i + 1 << " matched "
                                                        << viewers[i]->Last().matched << " of "
                                                        << viewers[i]->Last().pictures << " pictures";
        EXPECT_EQ(viewers[i]->Last().width, options.width);
        EXPECT_EQ(viewers[i]->Last().height, options.height);
    }

    // Sound: every viewer plays into the sound server, and what plays is the tone. A
    // viewer opens its sound stream once the first sound arrived, which may come a little
    // after the pictures.
    {
        auto playing = [&](const std::string& inputs, pid_t pid) {
            return inputs.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos;
        };
        std::string inputs;
        qjtest::WaitUntil(
            [&] {
                inputs = CommandOutput("pactl list sink-inputs 2>/dev/null");
                bool all = true;
                for (auto& viewer : viewers) all = all && playing(inputs, viewer->Pid());
                return all;
            },
            5000 * qjtest::kSanitizerTimeScale, 100);
        for (auto& viewer : viewers)
            EXPECT_TRUE(playing(inputs, viewer->Pid())) << "viewer " << viewer->Pid() << " plays no sound";
        std::string raw = CommandOutput(
            "timeout 3 parec --raw --format=s16le --rate=48000 --channels=1 --latency-msec=20 "
            "-d " + sink.Name() + ".monitor 2>/dev/null | head -c 96000");
        std::vector<int16_t> samples(raw.size() / 2);
        if (!samples.empty()) memcpy(samples.data(), raw.data(), samples.size() * 2);
        ASSERT_GE(samples.size(), 24000u) << "nothing recorded from the sink's monitor";
        EXPECT_GT(Rms(samples), 300) << "silence plays";
        // The tone stands far above other frequencies (glitches under load included).
        double tone = TonePower(samples, 440, 48000);
        for (double other : {700.0, 1130.0, 1770.0, 2630.0})
            EXPECT_GT(tone, 20 * TonePower(samples, other, 48000)) << "at " << other << " Hz";
    }

    // One viewer vanishes without a word; the others go on undisturbed.
    viewers[1]->Kill();
    for (size_t i : {size_t(0), size_t(2)}) {
        unsigned long long before = viewers[i]->Last().matched;
        EXPECT_TRUE(viewers[i]->WaitMatched(before + 30, 10000))
            << "viewer " << i + 1 << " stalled after another was killed";
    }
}

// The relay keeps a silent viewer through an outage of its link (35 s); this one is
// told a shorter limit so that a vanished viewer is removed within the test.
class RelayShortSilenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QJ_RELAY_SILENCE_MS", "6000", 1);
        bool started = relay_.Start();
        unsetenv("QJ_RELAY_SILENCE_MS");
        ASSERT_TRUE(started) << "relaycast_win did not connect to its channel";
    }

    RelayUnderTest relay_;
};

TEST_F(RelayShortSilenceTest, AVanishedViewerIsRemovedAndLiveOnesAreKeptPastEveryTimeOut) {
    // A busy stream: viewers lose packets now and then and ask for them again, which
    // brings more of their RTCP sources into play than the one they report from.
    TestPublisher publisher(&relay_.Channel());
    TestPublisher::Options options;
    options.width = 1280;
    options.height = 720;
    options.bitrateKbps = 2000;
    options.noise = 20;
    ASSERT_TRUE(publisher.Start(options));
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory(qjwebrtc::PeerConnectionFactory::Create(nullptr));
    InProcessViewer inProcess(factory.get());
    std::string offer, answer;
    ASSERT_TRUE(inProcess.Offer() && inProcess.WaitOffer(&offer, 10000));
    ASSERT_TRUE(relay_.Channel().Exchange(1, offer, &answer, 10000) && !answer.empty());
    inProcess.Answer(answer);
    ViewerProcess staying, leaving;
    ASSERT_TRUE(staying.Join(relay_, 2));
    ASSERT_TRUE(leaving.Join(relay_, 3));
    ASSERT_TRUE(inProcess.WaitMatched(5, 20000));
    ASSERT_TRUE(staying.WaitMatched(5, 20000));
    ASSERT_TRUE(leaving.WaitMatched(5, 20000));
    auto joined = std::chrono::steady_clock::now();

    leaving.Kill();
    EXPECT_TRUE(relay_.WaitLines("viewer 3 removed", 1, 20000)) << "a vanished viewer is still served";
    // Beyond the relay's RTCP time-outs, those still watching are served on: only time
    // shows that a time-out does not fire.
    std::this_thread::sleep_until(joined + std::chrono::seconds(25));
    for (int id : {1, 2}) {
        EXPECT_EQ(relay_.CountLines("viewer " + std::to_string(id) + " went silent"), 0u) << id;
        EXPECT_EQ(relay_.CountLines("viewer " + std::to_string(id) + " removed"), 0u) << id;
    }
    uint64_t decoded = inProcess.Matched();
    EXPECT_TRUE(inProcess.WaitMatched(decoded + 20, 10000)) << "the viewer in this process no longer gets pictures";
    staying.WaitMatched(~0ull, 1500);  // reads what it said meanwhile
    unsigned long long matched = staying.Last().matched;
    EXPECT_TRUE(staying.WaitMatched(matched + 20, 10000)) << "the viewer process no longer gets pictures";
}

TEST_F(RelayEndToEndTest, EndsWithinASecondAfterItsChannelCloses) {
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(TestPublisher::Options()));
    ViewerProcess viewer;
    ASSERT_TRUE(viewer.Join(relay_, 7));
    ASSERT_TRUE(viewer.WaitMatched(5, 20000));

    auto closed = std::chrono::steady_clock::now();
    relay_.Channel().Close();
    int status = relay_.Process().Wait(1000 * qjtest::kSanitizerTimeScale);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
    ASSERT_NE(status, -1) << "relaycast_win still runs " << took.count() << " ms after its channel closed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    printf("relay ended %lld ms after its channel closed\n", static_cast<long long>(took.count()));
}

struct LateJoin {
    const char* name;
    bool publisherAnswersKeyFrameRequests;
};

class RelayLateJoinTest : public RelayEndToEndTest, public ::testing::WithParamInterface<LateJoin> {};

TEST_P(RelayLateJoinTest, LateJoinerOfAnOldGroupStartsAtAKeyFrameWithoutDecodingTheGroup) {
    // Key frames every 4 s, as the host's encoder makes them; the viewer joins when the
    // group under way is 2.5 s old. A publisher that answers key-frame requests (as the
    // host does) sends a new key frame, and the viewer starts with it instead of decoding
    // the old group's 50 pictures first. One that does not is not waited for long: the
    // viewer gets the group the relay holds, from its key frame on.
    TestPublisher publisher(&relay_.Channel());
    TestPublisher::Options options;
    options.keyInterval = 80;
    options.answerKeyFrameRequests = GetParam().publisherAnswersKeyFrameRequests;
    ASSERT_TRUE(publisher.Start(options));
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory(qjwebrtc::PeerConnectionFactory::Create(nullptr));
    ASSERT_TRUE(factory);
    InProcessViewer viewer(factory.get());
    std::string offer;
    ASSERT_TRUE(viewer.Offer() && viewer.WaitOffer(&offer, 10000));
    // Join in the second group (pictures 80..159), past the part a joiner is started with.
    ASSERT_TRUE(qjtest::WaitUntil([&] { return publisher.PicturesSent() >= 130; }, 30000 * qjtest::kSanitizerTimeScale));
    std::string answer;
    ASSERT_TRUE(relay_.Channel().Exchange(3, offer, &answer, 10000) && !answer.empty());
    viewer.Answer(answer);
    uint32_t sentAtAnswer = publisher.PicturesSent();
    ASSERT_TRUE(viewer.WaitMatched(10, 15000));
    auto arrivals = viewer.Arrivals();
    ASSERT_FALSE(arrivals.empty());
    if (GetParam().publisherAnswersKeyFrameRequests) {
        EXPECT_GE(arrivals.front().first, sentAtAnswer) << "first picture " << arrivals.front().first;
        EXPECT_LT(arrivals.front().first, 160u) << "the viewer waited for the next key frame of the group";
        EXPECT_GE(publisher.KeyFramesForced(), 1u);
    } else {
        // Waiting for the next key frame would have shown picture 160 first.
        EXPECT_EQ(arrivals.front().first % 80, 0u) << "first picture " << arrivals.front().first;
        EXPECT_LT(arrivals.front().first, sentAtAnswer);
    }
    // And the pictures after it follow in order up to live ones.
    for (size_t i = 1; i < arrivals.size(); ++i) EXPECT_GT(arrivals[i].first, arrivals[i - 1].first);
    printf("late joiner (%s): first picture %u (sent %u at the answer) after %.0f ms; %llu decoded, %llu matched\n",
           GetParam().name, arrivals.front().first, sentAtAnswer, viewer.FirstPictureNs() / 1e6,
           static_cast<unsigned long long>(viewer.Decoded()), static_cast<unsigned long long>(viewer.Matched()));
}

INSTANTIATE_TEST_SUITE_P(Publishers, RelayLateJoinTest,
                         ::testing::Values(LateJoin{"AnswersKeyFrameRequests", true},
                                           LateJoin{"IgnoresKeyFrameRequests", false}),
                         [](const ::testing::TestParamInfo<LateJoin>& info) { return info.param.name; });

TEST_F(RelayEndToEndTest, EveryViewerOfAStillScreenSeesItEvenWhenItsFirstKeyFrameWasLost) {
    // A still screen: after its key frame only tiny pictures that say "nothing
    // changed", and no key frame of its own for longer than this test lasts. Its first
    // key frame is lost on the way, after the first viewer was already waiting: the
    // relay had nothing to give it and nothing to ask for yet. Every viewer must still
    // get a picture, the first one and the 19 that join after it, one at a time.
    TestPublisher publisher(&relay_.Channel());
    TestPublisher::Options options = StillScreenWithoutItsFirstKeyFrame();
    options.holdVideo = true;
    ASSERT_TRUE(publisher.Start(options));
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory(qjwebrtc::PeerConnectionFactory::Create(nullptr));
    ASSERT_TRUE(factory);

    for (uint32_t id = 1; id <= 20; ++id) {
        InProcessViewer viewer(factory.get());
        std::string answer;
        ASSERT_TRUE(JoinInProcess(viewer, id, &answer));
        ASSERT_FALSE(answer.empty());
        if (id == 1) {
            ASSERT_TRUE(viewer.WaitState(2, 10000)) << "the first viewer did not connect";
            publisher.ReleaseVideo();
        }
        EXPECT_TRUE(viewer.WaitMatched(1, 10000))
            << "viewer " << id << " of a still screen shows no picture (" << viewer.Decoded() << " decoded, "
            << publisher.PicturesSent() << " pictures sent, " << publisher.KeyFramesForced() << " key frames asked for)";
    }
    // Joins are served from the group the relay holds: a key frame per joiner would
    // spend the whole bit rate on key frames.
    EXPECT_LT(publisher.KeyFramesForced(), 20u);
}

TEST(ViewerKeyFrameRequestTest, AViewerThatCannotStartAsksForAKeyFrame) {
    // Straight from the push library to a viewer, nobody in between to help: the first
    // key frame is lost and the still screen sends none of its own for longer than
    // this test lasts. The viewer gets only pictures it cannot start from; it has to
    // ask the sender for a key frame itself.
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory(qjwebrtc::PeerConnectionFactory::Create(nullptr));
    ASSERT_TRUE(factory);
    InProcessViewer viewer(factory.get());
    TestPublisher publisher([&viewer](const std::string& offer, std::string* answer) {
        return viewer.AnswerOffer(offer, answer, 10000);
    });
    ASSERT_TRUE(publisher.Start(StillScreenWithoutItsFirstKeyFrame()));
    EXPECT_TRUE(viewer.WaitMatched(1, 10000)) << viewer.Decoded() << " decoded of " << publisher.PicturesSent()
                                              << " pictures sent, " << publisher.KeyFramesForced()
                                              << " key frames asked for";
    // It stops asking once it has its picture: one request (or a few while the key
    // frame is on its way), not one per picture of the twenty decoded after it.
    const uint64_t decoded = viewer.Decoded();
    EXPECT_TRUE(qjtest::WaitUntil([&] { return viewer.Decoded() >= decoded + 20; }, 10000 * qjtest::kSanitizerTimeScale));
    EXPECT_LE(publisher.KeyFramesForced(), 3u);
}

TEST_F(RelayEndToEndTest, ViewerWithOtherPayloadTypesIsServedInItsOwnNumbers) {
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(TestPublisher::Options()));
    ForeignViewer viewer;
    std::string offer = viewer.Offer();
    ASSERT_FALSE(offer.empty());
    ASSERT_NE(offer.find("a=rtpmap:102 H264/90000"), std::string::npos) << offer;
    std::string answer;
    ASSERT_TRUE(relay_.Channel().Exchange(4, offer, &answer, 10000));
    ASSERT_FALSE(answer.empty());
    EXPECT_NE(answer.find("a=rtpmap:102 H264/90000"), std::string::npos) << answer;
    EXPECT_NE(answer.find("a=rtpmap:109 OPUS/48000/2"), std::string::npos) << answer;
    ASSERT_TRUE(viewer.Answer(answer));
    // Sound may start after the first pictures (a slow machine, an instrumented build):
    // both are waited for.
    qjtest::WaitUntil([&] { return viewer.AccessUnits() >= 20 && viewer.PayloadTypes().size() >= 2; }, 10000);
    EXPECT_GE(viewer.AccessUnits(), 20) << "H.264 does not arrive on payload type 102";
    EXPECT_EQ(viewer.PayloadTypes(), (std::set<int>{ForeignViewer::kH264Type, ForeignViewer::kOpusType}));
}

TEST_F(RelayEndToEndTest, PacketsAViewerLosesAreSentAgain) {
    TestPublisher publisher(&relay_.Channel());
    TestPublisher::Options options;  // pictures of several packets each
    options.width = 1280;
    options.height = 720;
    options.bitrateKbps = 2000;
    options.noise = 20;
    ASSERT_TRUE(publisher.Start(options));
    ForeignViewer viewer(/*dropVideoEvery=*/15);
    std::string offer = viewer.Offer();
    ASSERT_NE(offer.find("rtx/90000"), std::string::npos) << offer;
    std::string answer;
    ASSERT_TRUE(relay_.Channel().Exchange(10, offer, &answer, 10000));
    ASSERT_NE(answer.find("rtx/90000"), std::string::npos) << answer;
    ASSERT_TRUE(viewer.Answer(answer));
    qjtest::WaitUntil(
        [&] {
            return viewer.DroppedVideo() >= 20 && viewer.Retransmissions() >= viewer.DroppedVideo() / 2 &&
                   viewer.AccessUnits() > 20;
        },
        15000);
    EXPECT_GE(viewer.DroppedVideo(), 20);
    // Each loss is asked for and comes again on the retransmission stream (a few may
    // still be on their way).
    EXPECT_GE(viewer.Retransmissions(), viewer.DroppedVideo() / 2)
        << viewer.DroppedVideo() << " dropped, " << viewer.Retransmissions() << " sent again";
    EXPECT_GT(viewer.AccessUnits(), 20);
}

TEST_F(RelayEndToEndTest, AViewerThatLostTheEndOfItsFirstPictureGetsItWithNothingAfterIt) {
    // A still screen with nothing sent after its first picture (as between the second
    // long pauses of a real one): a viewer that loses that picture's last packet cannot
    // tell from anything later that it is missing. The relay must give it the end of
    // the picture without a later picture to reveal the gap.
    TestPublisher publisher(&relay_.Channel());
    TestPublisher::Options options;
    options.still = true;
    options.audio = false;
    options.keyInterval = 100000;
    options.pictureLimit = 1;
    ASSERT_TRUE(publisher.Start(options));
    ForeignViewer viewer;
    viewer.LoseEndOfFirstPicture();
    std::string offer = viewer.Offer();
    ASSERT_FALSE(offer.empty());
    ASSERT_TRUE(qjtest::WaitUntil([&] { return publisher.PicturesSent() >= 1; }, 10000));
    std::string answer;
    ASSERT_TRUE(relay_.Channel().Exchange(11, offer, &answer, 10000));
    ASSERT_TRUE(viewer.Answer(answer));
    EXPECT_TRUE(qjtest::WaitUntil([&] { return viewer.AccessUnits() >= 1; }, 10000))
        << viewer.DroppedVideo() << " packet(s) lost, " << publisher.PicturesSent() << " picture(s) sent";
    EXPECT_EQ(viewer.DroppedVideo(), 1);
    EXPECT_EQ(publisher.PicturesSent(), 1u);
}

TEST_F(RelayEndToEndTest, ViewersGoOnThroughARestartOfThePushStream) {
    auto first = std::make_unique<TestPublisher>(&relay_.Channel());
    ASSERT_TRUE(first->Start(TestPublisher::Options()));
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory(qjwebrtc::PeerConnectionFactory::Create(nullptr));
    InProcessViewer viewer(factory.get());
    std::string answer;
    ASSERT_TRUE(JoinInProcess(viewer, 2, &answer));
    ASSERT_TRUE(viewer.WaitMatched(20, 15000));

    // The host pushes anew (new connection, new SSRC, numbering from 0 again); the
    // viewer keeps its connection and sees the new stream continue its own.
    first.reset();
    TestPublisher second(&relay_.Channel());
    ASSERT_TRUE(second.Start(TestPublisher::Options()));
    // The new stream shows where the picture numbers start over. Pictures of the first
    // stream still on their way count for nothing, so the wait is for the new stream's own.
    auto picturesSinceRestart = [&viewer] {
        auto arrivals = viewer.Arrivals();
        size_t restart = 0;
        for (size_t i = 1; i < arrivals.size(); ++i)
            if (arrivals[i].first < arrivals[i - 1].first) restart = i;
        return restart > 0 ? arrivals.size() - restart : size_t{0};
    };
    EXPECT_TRUE(qjtest::WaitUntil([&] { return picturesSinceRestart() >= 20; }, 15000))
        << "the viewer saw " << picturesSinceRestart() << " picture(s) of the new push stream";
}

TEST_F(RelayEndToEndTest, AViewerWhoseCertificateIsNotTheOneOfItsOfferGetsNothing) {
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(TestPublisher::Options()));
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory(qjwebrtc::PeerConnectionFactory::Create(nullptr));
    InProcessViewer viewer(factory.get());
    std::string answer;
    // As if someone between the viewer and the host had swapped in another fingerprint:
    // the certificate the viewer then shows no longer matches.
    ASSERT_TRUE(JoinInProcess(viewer, 9, &answer, [](std::string& offer) {
        for (size_t at = 0; (at = offer.find("a=fingerprint:sha-256 ", at)) != std::string::npos; ++at) {
            char& digit = offer[at + 22];
            digit = digit == '0' ? '1' : '0';
        }
    }));
    ASSERT_FALSE(answer.empty());
    EXPECT_TRUE(relay_.WaitLines("viewer 9 failed: fingerprint mismatch", 1, 15000));
    ASSERT_NO_FATAL_FAILURE(ExpectPicturesFlowTo(10));
    EXPECT_EQ(viewer.Decoded(), 0u) << "pictures reached a viewer the relay could not authenticate";
    EXPECT_EQ(relay_.CountLines("viewer 9 connected"), 0u);
}

TEST_F(RelayEndToEndTest, NoPictureReachesAViewerAfterItsConnectionIsGone) {
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(TestPublisher::Options()));
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory(qjwebrtc::PeerConnectionFactory::Create(nullptr));
    InProcessViewer viewer(factory.get());
    std::string answer;
    ASSERT_TRUE(JoinInProcess(viewer, 8, &answer));
    ASSERT_TRUE(viewer.WaitMatched(5, 15000));
    viewer.Close();  // while pictures flow
    uint64_t decoded = viewer.Decoded();
    ASSERT_NO_FATAL_FAILURE(ExpectPicturesFlowTo(10));
    EXPECT_EQ(viewer.Decoded(), decoded);
}

// Offers the relay cannot serve are refused outright: an answer message with no SDP.
struct RefusedOffer {
    const char* name;
    const char* sdp;
};

class RelayRefusesOfferTest : public RelayEndToEndTest, public ::testing::WithParamInterface<RefusedOffer> {};

TEST_P(RelayRefusesOfferTest, AnswersWithoutSdp) {
    std::string answer = "unset";
    ASSERT_TRUE(relay_.Channel().Exchange(5, GetParam().sdp, &answer, 10000));
    EXPECT_EQ(answer, "");
    // The relay goes on serving: a good offer still gets its answer.
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory(qjwebrtc::PeerConnectionFactory::Create(nullptr));
    ASSERT_TRUE(factory);
    InProcessViewer viewer(factory.get());
    ASSERT_TRUE(JoinInProcess(viewer, 6, &answer));
    EXPECT_NE(answer.find("a=candidate"), std::string::npos) << answer;
}

const RefusedOffer kRefusedOffers[] = {
    {"NotSdp", "hello"},
    {"NoMedia", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"},
    {"Vp8Only",
     "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 100\r\nc=IN IP4 0.0.0.0\r\n"
     "a=mid:0\r\na=recvonly\r\na=rtpmap:100 VP8/90000\r\na=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
     "a=fingerprint:sha-256 "
     "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
     "a=setup:actpass\r\na=rtcp-mux\r\n"},
    {"H264SendOnly",
     "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\n"
     "a=mid:0\r\na=sendonly\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;profile-level-id=42e01f\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Offers, RelayRefusesOfferTest, ::testing::ValuesIn(kRefusedOffers),
                         [](const ::testing::TestParamInfo<RefusedOffer>& info) { return info.param.name; });

}  // namespace

// The viewer's player (qjwebrtc) behind the real relay, on a link that loses packets:
// the push stream of a test pattern goes to relaycast_win, which sends it on to a
// viewer in this process; nftables drops packets on their way from the relay to that
// viewer. Every picture the viewer shows must be the whole pattern of its number, and
// what was lost must come again (or a key frame must be asked for) quickly enough
// that the pictures keep coming.
//
// Everything runs in a network namespace of this process's own, made before main: its
// loopback carries the relay's and the viewer's traffic, and the drop rules touch
// nothing outside it. Without the right to make one (not root) the tests are skipped.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "InProcessViewer.h"
#include "PeerConnectionFactory.h"
#include "RelayUnderTest.h"
#include "SanitizerRuntime.h"
#include "TestPublisher.h"
#include "TimeUtil.h"
#include "WaitUntil.h"

using namespace relaytest;

namespace {

// Why the private network could not be made; empty when this process is in it.
std::string EnterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace (needs root)";
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0) close(fd);
    if (!up) return "cannot bring the namespace's loopback up";
    if (std::system("nft list tables >/dev/null 2>&1") != 0) return "nft does not work here";
    return {};
}

// Before main, while this process has one thread: every thread made later (GStreamer's,
// the relay's process) lives in the namespace.
const std::string kNoPrivateNetwork = EnterPrivateNetwork();

// Drop rules for what arrives at one UDP port of the namespace's loopback: the sender's
// packets leave as they would on a LAN and are lost on the way.
class LinkFaults {
public:
    ~LinkFaults() { Clear(); }
    bool Loss(int port, int percent) {
        return Apply("add rule inet qjloss in udp dport " + std::to_string(port) + " numgen random mod 100 < " +
                     std::to_string(percent) + " drop");
    }
    bool Outage(int port) { return Apply("add rule inet qjloss in udp dport " + std::to_string(port) + " drop"); }
    bool Clear() { return std::system("nft delete table inet qjloss >/dev/null 2>&1") == 0 || true; }

private:
    static bool Apply(const std::string& rule) {
        std::system("nft delete table inet qjloss >/dev/null 2>&1");
        const std::string script = "nft -f - <<'EOF'\nadd table inet qjloss\n"
                                   "add chain inet qjloss in { type filter hook input priority 0; }\n" +
                                   rule + "\nEOF\n";
        return std::system(script.c_str()) == 0;
    }
};

// The port of the (single, loopback) candidate of an SDP.
int CandidatePort(const std::string& sdp) {
    std::smatch match;
    static const std::regex candidate("a=candidate:\\S+ 1 (?:UDP|udp) \\d+ 127\\.0\\.0\\.1 (\\d+) typ host");
    return std::regex_search(sdp, match, candidate) ? std::stoi(match[1]) : 0;
}

class ViewerLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kNoPrivateNetwork.empty()) GTEST_SKIP() << kNoPrivateNetwork;
        ASSERT_TRUE(relay_.Start()) << "relaycast_win did not connect to its channel";
        factory_.reset(qjwebrtc::PeerConnectionFactory::Create(nullptr));
        ASSERT_TRUE(factory_);
        viewer_ = std::make_unique<InProcessViewer>(factory_.get());
        publisher_ = std::make_unique<TestPublisher>(&relay_.Channel());
        TestPublisher::Options options;
        // Pictures of several packets each and a key frame only every four seconds,
        // as the host sends them: a damaged picture would show for long.
        options.width = 960;
        options.height = 540;
        options.bitrateKbps = 1500;
        options.noise = 12;
        options.keyInterval = 80;
        options.audio = true;
        options.answerKeyFrameRequests = true;
        ASSERT_TRUE(publisher_->Start(options));
        std::string offer, answer;
        ASSERT_TRUE(viewer_->Offer() && viewer_->WaitOffer(&offer, 10000));
        port_ = CandidatePort(offer);
        ASSERT_GT(port_, 0) << offer;
        ASSERT_TRUE(relay_.Channel().Exchange(12, offer, &answer, 10000));
        ASSERT_FALSE(answer.empty());
        viewer_->Answer(answer);
        ASSERT_TRUE(viewer_->WaitMatched(20, 20000)) << viewer_->Decoded() << " pictures decoded";
    }
    void TearDown() override {
        faults_.Clear();
        if (viewer_) viewer_->Close();
        if (publisher_) publisher_->Stop();
    }

    // Arrival times (ns) of the matching pictures after `from` (steady clock, ns).
    std::vector<int64_t> ArrivalsAfter(int64_t from) {
        std::vector<int64_t> times;
        for (const auto& [number, at] : viewer_->Arrivals())
            if (at >= from) times.push_back(at);
        std::sort(times.begin(), times.end());
        return times;
    }

    RelayUnderTest relay_;
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory_;
    std::unique_ptr<InProcessViewer> viewer_;
    std::unique_ptr<TestPublisher> publisher_;
    LinkFaults faults_;
    int port_ = 0;
};

// Random loss on a link with room to spare (a flat round trip): every lost packet is
// asked for again, about once, and comes again; the relay does not take the loss for a
// full link.
struct RandomLoss {
    const char* name;
    int percent;
    // Of the publisher's pictures, the share the viewer shows at least.
    int minShownPercent;
    // Requests for lost packets, per picture sent at most: ~8 packets a picture.
    double maxNacksPerPicture;
};

class ViewerRandomLossTest : public ViewerLossTest, public ::testing::WithParamInterface<RandomLoss> {};

TEST_P(ViewerRandomLossTest, EveryPictureShownIsWholeAndThePicturesKeepComing) {
    const RandomLoss& c = GetParam();
    auto timeline = std::make_shared<qjwebrtc::JoinTimeline>();
    viewer_->SetTimeline(timeline);
    ASSERT_TRUE(faults_.Loss(port_, c.percent));
    const int64_t start = NowNs();
    const uint32_t sentBefore = publisher_->PicturesSent();
    const uint64_t matchedBefore = viewer_->Matched();
    // About twelve seconds of pictures at 20 a second.
    ASSERT_TRUE(qjtest::WaitUntil([&] { return publisher_->PicturesSent() >= sentBefore + 240; }, 60000));
    const uint32_t sent = publisher_->PicturesSent() - sentBefore;
    faults_.Clear();
    // Whatever is still on its way lands before the figures are read.
    qjtest::WaitUntil([&] { return viewer_->Matched() >= matchedBefore + sent; }, 2000);

    EXPECT_EQ(viewer_->Decoded(), viewer_->Matched())
        << viewer_->Decoded() - viewer_->Matched() << " damaged pictures were shown";
    const uint64_t shown = viewer_->Matched() - matchedBefore;
    // Losses come again within a round trip: the pictures are shown.
    EXPECT_GE(shown * 100, sent * static_cast<uint64_t>(c.minShownPercent)) << shown << " of " << sent << " pictures shown";
    std::vector<std::pair<int64_t, uint32_t>> shownAt;  // (arrival ns, picture number)
    for (const auto& [number, at] : viewer_->Arrivals())
        if (at >= start) shownAt.emplace_back(at, number);
    std::sort(shownAt.begin(), shownAt.end());
    // The longest wait between two pictures shown, less the time the publisher itself
    // stood still between making them (a test process starved on a busy machine makes
    // no pictures; that is no fault of the relay's or the viewer's).
    const int64_t frameNs = 1000000000ll / TestPublisher::Options().fps;
    const auto waitNs = [&](size_t i) {
        const uint32_t before = shownAt[i - 1].second, after = shownAt[i].second;
        const int64_t madeBefore = publisher_->SentAtNs(before), madeAfter = publisher_->SentAtNs(after);
        const int64_t stood =
            madeBefore > 0 && madeAfter > madeBefore
                ? std::max<int64_t>(0, madeAfter - madeBefore - static_cast<int64_t>(after - before) * frameNs)
                : 0;
        return shownAt[i].first - shownAt[i - 1].first - stood;
    };
    size_t gapEnd = 0;
    for (size_t i = 1; i < shownAt.size(); ++i)
        if (gapEnd == 0 || waitNs(i) > waitNs(gapEnd)) gapEnd = i;
    const int64_t longestGapNs = gapEnd ? waitNs(gapEnd) : 0;
    // Where a gap came from: the relay leaving pictures out, or packets the viewer never
    // got back.
    std::string why;
    if (gapEnd > 0) {
        const uint32_t before = shownAt[gapEnd - 1].second, after = shownAt[gapEnd].second;
        why = " between pictures " + std::to_string(before) + " and " + std::to_string(after) + " (made " +
              std::to_string((publisher_->SentAtNs(after) - publisher_->SentAtNs(before)) / 1000000) +
              " ms apart, shown " + std::to_string((shownAt[gapEnd].first - shownAt[gapEnd - 1].first) / 1000000) +
              " ms apart); the relay left pictures out " + std::to_string(relay_.CountLines("left out")) +
              " times and asked for " + std::to_string(relay_.CountLines("asking the publisher")) +
              " key frames; the viewer lost " + std::to_string(timeline->lostPackets.load()) + " packets and asked for " +
              std::to_string(timeline->keyFrameRequests.load()) + " key frames";
    }
    EXPECT_LT(longestGapNs, 1000ll * qjtest::kSanitizerTimeScale * 1000000ll)
        << "pictures stopped for " << longestGapNs / 1000000 << " ms beyond the publisher's own pause" << why;
    // A link that loses packets at random with its round trip flat is not full: the
    // viewer gets the whole stream. (Judged from reports 50 ms apart, a loss or two among
    // their handful of packets looked like a full link; judged from the loss alone, a
    // tenth lost did; either way the relay paced the viewer below the stream's rate
    // until pictures had to be left out.)
    EXPECT_EQ(relay_.CountLines("loses much on its link"), 0u)
        << "the relay took " << c.percent << " % random loss for a full link";
    // A lost packet is asked for about once more than its resends were lost: not again
    // every few ms while the resend is on its way.
    viewer_->Close();
    const uint64_t nacks = timeline->nacksSent.load();
    std::printf("%d %% loss: %llu of %u pictures shown, %llu packets asked for again\n", c.percent,
                static_cast<unsigned long long>(shown), sent, static_cast<unsigned long long>(nacks));
    EXPECT_LE(static_cast<double>(nacks), c.maxNacksPerPicture * sent) << nacks << " requests for " << sent << " pictures";
}

// 3 % of ~8 packets a picture is a quarter of a packet; a tenth is nearly one. The
// bounds leave room for resends lost again and for a busy machine's late packets.
const RandomLoss kRandomLosses[] = {
    {"ThreePerCent", 3, 90, 1.0},
    // At least ten of the twenty pictures a second.
    {"TenPerCent", 10, 50, 3.0},
};

INSTANTIATE_TEST_SUITE_P(Links, ViewerRandomLossTest, ::testing::ValuesIn(kRandomLosses),
                         [](const ::testing::TestParamInfo<RandomLoss>& info) { return info.param.name; });

TEST_F(ViewerLossTest, AfterAnOutageThePictureIsBackSoonAndWhole) {
    ASSERT_TRUE(faults_.Outage(port_));
    const uint32_t sentBefore = publisher_->PicturesSent();
    // Three seconds without a packet: more than the jitter buffer waits for.
    ASSERT_TRUE(qjtest::WaitUntil([&] { return publisher_->PicturesSent() >= sentBefore + 60; }, 30000));
    ASSERT_TRUE(faults_.Clear());
    const int64_t back = NowNs();
    ASSERT_TRUE(qjtest::WaitUntil([&] { return !ArrivalsAfter(back).empty(); }, 10000)) << "no picture after the outage";
    const int64_t firstNs = ArrivalsAfter(back).front() - back;
    // The relay has the host send a key frame for its viewers at most once a second: when
    // one passed while the link was down (the publisher sends one every four seconds),
    // the viewer's request is answered only a second after it. A viewer that did not ask
    // would wait for the next regular one, up to four seconds.
    EXPECT_LT(firstNs, 1500ll * qjtest::kSanitizerTimeScale * 1000000ll)
        << "first picture " << firstNs / 1000000 << " ms after the link came back";
    ASSERT_TRUE(viewer_->WaitMatched(viewer_->Matched() + 20, 10000));
    EXPECT_EQ(viewer_->Decoded(), viewer_->Matched())
        << viewer_->Decoded() - viewer_->Matched() << " damaged pictures were shown";
}

}  // namespace

// The share on a classroom's LAN (tests/support/LanLab.h): the real host (qj-host-probe
// with its relay) on one PC, the real viewer (qj-viewer-probe) on a pupil's PC, and the
// pupil's link losing packets or going away for a while. What the pupil must see: no
// damaged picture at any loss, pictures at a usable rate even when a tenth is lost at
// random, short blips mended by retransmission alone, a light picture's random loss
// never taken for a full link, and the picture back within a second of a 12 s outage's
// end.
#include "MediaLan.h"

namespace {

using medialan::kHeight;
using medialan::kWidth;
using medialan::kX;
using medialan::kY;
using medialan::MediaLanTest;
using qjtest::LanDirection;
using qjtest::LanLab;

// Random loss on a link with room to spare: no damaged picture, the lost packets asked
// for again (about once each), and the pictures keep coming (paced below the stream as
// if its link were full, the pupil got none in most seconds at a tenth lost).
struct RandomLoss {
    const char* name;
    int percent;
};

class MediaLanLossTest : public MediaLanTest, public ::testing::WithParamInterface<RandomLoss> {};

TEST_P(MediaLanLossTest, NoDamagedPictureIsShownAndWhatIsLostIsAskedForAgain) {
    constexpr int kSeconds = 20;
    const int percent = GetParam().percent;
    Watch(kSeconds);
    ASSERT_TRUE(lab_.SetLoss(*pupil_, percent));
    const QJsonObject summary = Summary(kSeconds);
    ASSERT_FALSE(summary.isEmpty()) << "the viewer never finished";
    Print((std::to_string(percent) + " % loss").c_str(), summary);
    const QJsonObject video = summary.value("video").toObject();
    // Every picture the decoder had to patch up is counted here, shown or not: none may
    // have reached the decoder incomplete.
    EXPECT_EQ(video.value("damaged_pictures").toInt(-1), 0);
    EXPECT_EQ(video.value("decode_errors").toInt(-1), 0);
    // Packets lost on the way are asked for again at once; a packet that never came
    // cost a key-frame request.
    const int nacks = video.value("nacks_sent").toInt();
    EXPECT_GT(nacks, 0);
    const int lost = video.value("lost_packets").toInt(-1);
    EXPECT_TRUE(lost == 0 || (video.value("key_frame_requests").toInt() > 0 && video.value("key_frame_requests_sent").toInt() > 0))
        << lost << " packets never came";
    // The pictures kept coming: in most seconds at least half the host's twenty.
    const QJsonArray perSecond = summary.value("pictures_per_second").toArray();
    std::vector<int> counts;
    for (const auto& value : perSecond) counts.push_back(value.toInt());
    ASSERT_GE(counts.size(), static_cast<size_t>(kSeconds - 3));
    std::sort(counts.begin(), counts.end());
    EXPECT_GE(counts[counts.size() / 2], 10) << "median pictures per second";
    // A lost packet is asked for about once, again only when its resend was lost too:
    // not every few ms while it is on its way. The busy picture is ~150 packets a
    // second; the bound leaves room for a busy machine, whose late packets are asked
    // for too (twice the requests of an idle one at 3 %).
    EXPECT_LE(nacks, 150 * kSeconds * percent / 100 * 6) << "requests for lost packets";
}

INSTANTIATE_TEST_SUITE_P(Links, MediaLanLossTest, ::testing::Values(RandomLoss{"ThreePerCent", 3}, RandomLoss{"TenPerCent", 10}),
                         [](const ::testing::TestParamInfo<RandomLoss>& info) { return info.param.name; });

// Short bursts of total loss toward the pupil (300 ms every 5 s: a WiFi hand-over): each
// burst's packets are asked for again in a few messages, each naming every packet then
// missing, not one message a packet, and all come back: none is given up, no key frame
// asked for (a third of each burst's packets were refused once the relay's room for a
// burst was spent, given up and followed by a key frame); the picture goes on within a
// second of each burst. The same bound holds on a busy machine (every core busy), whose
// packets come hundreds of ms behind the time the jitter buffer gives them: the pupil's
// wait for a resend follows that lateness and the resend's round trip (a fixed 400 ms
// gave up whole bursts there, 26 to 100 packets a run), and a slow pupil's start is
// mended too.
TEST_F(MediaLanTest, BurstsOfLossAreMendedByRetransmissionAndThePictureGoesOn) {
    constexpr int kSeconds = 25, kBursts = 4, kBurstMs = 300;
    Watch(kSeconds);
    Last(2000);
    std::vector<int64_t> returns;
    for (int i = 0; i < kBursts; ++i) {
        ASSERT_TRUE(lab_.SetOutage(*pupil_, true, LanDirection::ToNode));
        Last(kBurstMs);
        returns.push_back(NowMs());
        ASSERT_TRUE(lab_.SetOutage(*pupil_, false, LanDirection::ToNode));
        Last(5000 - kBurstMs);
    }
    const QJsonObject summary = Summary(kSeconds);
    ASSERT_FALSE(summary.isEmpty()) << "the viewer never finished";
    Print("300 ms bursts", summary);
    const QJsonObject video = summary.value("video").toObject();
    const int messages = video.value("nack_messages_sent").toInt(-1);
    const int named = video.value("nacks_sent").toInt();
    EXPECT_GT(messages, 0);
    // A burst costs about five messages (the relay resends at most 64 packets for one,
    // and the rest is asked for again); a message a packet would be a hundred.
    EXPECT_LE(messages, kBursts * 15) << "retransmission-request messages";
    EXPECT_GE(named, 3 * messages) << "a message names few packets";
    EXPECT_LE(video.value("lost_packets").toInt(-1), 5) << "packets given up";
    EXPECT_LE(video.value("key_frame_requests_sent").toInt(-1), 1) << "key frames asked for";
    EXPECT_EQ(video.value("damaged_pictures").toInt(-1), 0);
    // No still picture lasts from before a burst's end to a second after it (the playout
    // delay may hide a burst altogether: then no freeze spans it).
    for (const int64_t back : returns) {
        bool resumed = true;
        for (const QJsonObject& e : viewer_->Events()) {
            const int64_t at = static_cast<int64_t>(e.value("monotonic_ms").toDouble());
            const int64_t gap = e.value("gap_ms").toInt();
            if (e.value("event").toString() == "freeze_ended" && at - gap <= back &&
                at - back >= 1000 * qjtest::kSanitizerTimeScale)
                resumed = false;
        }
        EXPECT_TRUE(resumed) << "no picture within a second of a burst's end";
    }
}

// A light picture (a still page: a picture a second, a few packets) on a link losing a
// tenth at random: its few packets cannot fill any link, and the relay never paces the
// pupil for their loss (it once did, down to 256 kbit/s, now and then over a minute).
TEST_F(MediaLanTest, RandomLossOnALightPictureNeverPacesThePupil) {
    content_ = std::make_unique<e2e::ScreenContent>(kX, kY, kWidth, kHeight, e2e::ScreenContent::Motion::kStill);
    ASSERT_TRUE(content_->Start());
    constexpr int kSeconds = 60;
    Watch(kSeconds);
    ASSERT_TRUE(lab_.SetLoss(*pupil_, 10));
    const QJsonObject summary = Summary(kSeconds);
    ASSERT_FALSE(summary.isEmpty()) << "the viewer never finished";
    Print("10 % loss, still page", summary);
    hostProbe_->Poll(100);
    size_t paced = 0;
    for (const std::string& line : hostProbe_->Lines())
        if (line.find("loses much on its link") != std::string::npos) {
            printf("  %s\n", line.c_str());
            ++paced;
        }
    EXPECT_EQ(paced, 0u) << "the relay paced the pupil for random loss";
    EXPECT_EQ(summary.value("video").toObject().value("damaged_pictures").toInt(-1), 0);
}

TEST_F(MediaLanTest, AfterATwelveSecondOutageThePictureIsBackWithinASecond) {
    constexpr int kSeconds = 30;
    Watch(kSeconds);
    Last(2000);
    ASSERT_TRUE(lab_.SetOutage(*pupil_, true, LanDirection::Both));
    const size_t before = viewer_->Events().size();
    Last(12000);
    const int64_t backMs = NowMs();
    ASSERT_TRUE(lab_.SetOutage(*pupil_, false, LanDirection::Both));
    const QJsonObject resumed = viewer_->WaitEvent(
        [](const QJsonObject& e) { return e.value("event").toString() == "freeze_ended" && e.value("gap_ms").toInt() > 10000; },
        10000 * qjtest::kSanitizerTimeScale, before);
    ASSERT_FALSE(resumed.isEmpty()) << "no picture after the outage";
    const int64_t afterReturnMs = static_cast<int64_t>(resumed.value("monotonic_ms").toDouble()) - backMs;
    std::printf("picture back %lld ms after the link returned\n", static_cast<long long>(afterReturnMs));
    EXPECT_LT(afterReturnMs, 1000 * qjtest::kSanitizerTimeScale);
    const QJsonObject summary = Summary(kSeconds);
    ASSERT_FALSE(summary.isEmpty());
    Print("12 s outage", summary);
    const QJsonObject video = summary.value("video").toObject();
    EXPECT_EQ(video.value("damaged_pictures").toInt(-1), 0);
    // More than the relay keeps to send again: the viewer asked for a key frame.
    EXPECT_GT(video.value("lost_packets").toInt(), 0);
    EXPECT_GT(video.value("key_frame_requests_sent").toInt(), 0);
}

// A WiFi dip: the pupil's link at 4 Mbit/s drops to 500 kbit/s for 20 s and comes back.
// It moves to the host's low-rate stream (smaller pictures) during the dip, and is back on
// the whole stream soon after the link returns: the relay probes the link rather than
// waiting for traffic to prove it (it waited 20 s and more). Never a damaged picture.
TEST_F(MediaLanTest, AfterARateDipThePupilGetsTheWholeStreamBack) {
    constexpr int kSeconds = 50;
    ASSERT_TRUE(lab_.SetRate(*pupil_, 4000));
    Watch(kSeconds);
    const auto sized = [](bool whole) {
        return [whole](const QJsonObject& e) {
            return e.value("event").toString() == "picture_size" && (e.value("width").toInt() == kWidth) == whole;
        };
    };
    ASSERT_FALSE(viewer_->WaitEvent(sized(true), 10000 * qjtest::kSanitizerTimeScale).isEmpty())
        << "no whole picture on the clean link";
    Last(4000);
    const size_t beforeDip = viewer_->Events().size();
    ASSERT_TRUE(lab_.SetRate(*pupil_, 500));
    const int64_t dipMs = NowMs();
    const QJsonObject down = viewer_->WaitEvent(sized(false), 15000 * qjtest::kSanitizerTimeScale, beforeDip);
    ASSERT_FALSE(down.isEmpty()) << "the pupil never got the low-rate stream at 500 kbit/s";
    std::printf("low-rate stream %lld ms after the dip\n",
                static_cast<long long>(static_cast<int64_t>(down.value("monotonic_ms").toDouble()) - dipMs));
    Last(static_cast<int>(std::max<int64_t>(0, dipMs + 20000 - NowMs())));
    const size_t beforeReturn = viewer_->Events().size();
    ASSERT_TRUE(lab_.SetRate(*pupil_, 4000));
    const int64_t backMs = NowMs();
    const QJsonObject up = viewer_->WaitEvent(sized(true), 15000 * qjtest::kSanitizerTimeScale, beforeReturn);
    hostProbe_->Poll(100);
    for (const std::string& line : hostProbe_->Lines())
        if (line.find("stream") != std::string::npos || line.find("link") != std::string::npos)
            std::printf("  %s\n", line.c_str());
    ASSERT_FALSE(up.isEmpty()) << "the pupil stayed on the low-rate stream";
    const int64_t afterReturnMs = static_cast<int64_t>(up.value("monotonic_ms").toDouble()) - backMs;
    std::printf("whole stream %lld ms after the link returned\n", static_cast<long long>(afterReturnMs));
    // The target (5 s) is the benchmark's; here a bound far below the 20 s and more of
    // waiting for traffic to prove the link, that a machine with every core busy keeps.
    EXPECT_LT(afterReturnMs, 10000 * qjtest::kSanitizerTimeScale);
    const QJsonObject summary = Summary(kSeconds);
    ASSERT_FALSE(summary.isEmpty());
    Print("4000 -> 500 -> 4000 kbit/s", summary);
    EXPECT_EQ(summary.value("video").toObject().value("damaged_pictures").toInt(-1), 0);
}


// The same dip, watched while it lasts: a link that drops from 4 Mbit/s to 500 kbit/s
// takes the low-rate stream whole (a pupil that stays at 500 kbit/s keeps most of the
// host's twenty pictures a second on it), so once the relay has moved the pupil there its
// pictures keep coming. The relay once paced the pupil at what the link had delivered
// while its start overflowed it at 4 Mbit/s (2.9 Mbit/s, remembered after the limit was
// lifted): the pupil's queue overflowed on, key frame after key frame was lost, and it
// saw no picture for 8 s (24 s in a 30 s dip beside a browser that froze 9 s). The bounds
// leave the way down (the benchmark's 1.3 to 3.2 s) and a slow key frame on a machine
// with every core busy (a first cut from an interval that began before the drop has
// left up to 5 s of it; the old fault froze 8 to 9 s here at once).
TEST_F(MediaLanTest, DuringARateDipThePicturesKeepComing) {
    constexpr int kSeconds = 40, kDipMs = 20000, kFrozenBoundMs = 8000, kLongestBoundMs = 6500;
    ASSERT_TRUE(lab_.SetRate(*pupil_, 4000));
    Watch(kSeconds);
    Last(4000);
    ASSERT_TRUE(lab_.SetRate(*pupil_, 500));
    const int64_t dipMs = NowMs();
    Last(kDipMs);
    const int64_t backMs = NowMs();
    ASSERT_TRUE(lab_.SetRate(*pupil_, 4000));
    const QJsonObject summary = Summary(kSeconds);
    ASSERT_FALSE(summary.isEmpty());
    Print("4000 -> 500 -> 4000 kbit/s", summary);
    hostProbe_->Poll(100);
    for (const std::string& line : hostProbe_->Lines())
        if (line.find("viewer") != std::string::npos && line.find("connect") == std::string::npos)
            std::printf("  %s\n", line.c_str());
    // Each freeze's part within the dip (a freeze that outlasted it ended after the return).
    int64_t frozenMs = 0, longestMs = 0;
    for (const QJsonObject& e : viewer_->Events()) {
        if (e.value("event").toString() != "freeze_ended") continue;
        const int64_t end = static_cast<int64_t>(e.value("monotonic_ms").toDouble());
        const int64_t start = end - e.value("gap_ms").toInt();
        const int64_t within = std::min(end, backMs) - std::max(start, dipMs);
        if (within <= 0) continue;
        std::printf("freeze of %lld ms within the dip, from %lld ms after its start\n", static_cast<long long>(within),
                    static_cast<long long>(std::max(start, dipMs) - dipMs));
        frozenMs += within;
        longestMs = std::max(longestMs, within);
    }
    std::printf("frozen %lld ms of the %d ms dip, longest %lld ms\n", static_cast<long long>(frozenMs), kDipMs,
                static_cast<long long>(longestMs));
    EXPECT_LE(frozenMs, kFrozenBoundMs * qjtest::kSanitizerTimeScale);
    EXPECT_LE(longestMs, kLongestBoundMs * qjtest::kSanitizerTimeScale);
    EXPECT_EQ(summary.value("video").toObject().value("damaged_pictures").toInt(-1), 0);
}

}  // namespace

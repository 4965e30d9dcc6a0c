// ViewerLinkRate: a viewer is limited only when two reports in a row show heavy loss, to
// less than what got through; light loss raises the limit and lifts it once the stream
// fits; one bad report (a burst, the report after an outage) changes nothing. Where the
// reports carry their counts and round trip: the limit never falls far below what the
// link delivered lately, a filling queue stops its growth and cuts it, and early reports
// (one with every lost-packet request) are taken together; loss with a flat round trip
// and a delivered rate that follows what is sent is no full link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ViewerLinkRate.h"

namespace {

constexpr int64_t kSecond = 1000ll * 1000 * 1000;

struct Report {
    uint64_t sentBytes;  // since the report before, a second ago
    double loss;
};

// The stream itself carries 1.25 Mbit/s (156250 bytes a second) throughout.
constexpr uint64_t kStream = 156250;

// A viewer's link as the relay sees it: the stream's bytes and what went out,
// then the viewer's report at the end of each interval.
class Link {
public:
    // The first report has nothing to be compared with.
    explicit Link(const ViewerLinkRate::Reception& first = {}) { rate.OnReport(now, first); }

    // An interval of ns in which the stream carried stream bytes and sent went
    // out, closed by a report with its own share of loss (of 256).
    void Interval(int64_t ns, uint64_t stream, uint64_t sent, uint8_t fraction) {
        rate.OnStream(stream);
        rate.OnSent(sent);
        rate.OnReport(now += ns, fraction);
    }
    // Two seconds of a fifth of the stream lost: the link is limited.
    void LoseAFifth() {
        for (int i = 0; i < 2; ++i)
            Interval(kSecond, kStream, kStream, 51);
    }

    ViewerLinkRate rate;
    int64_t now = 10 * kSecond;
};

// What a table of reports should leave: limited (between two rates) or not.
template <class Report>
struct RateCase {
    const char* name;
    std::vector<Report> reports;
    bool limited;
    uint64_t minRate;  // when limited
    uint64_t maxRate;
    int64_t firstRoundTripMs = 1;  // counted reports: that of the report before the first
};

template <class Report>
void ExpectOutcome(const ViewerLinkRate& rate, const RateCase<Report>& c) {
    EXPECT_EQ(rate.Limited(), c.limited);
    if (c.limited) {
        EXPECT_GE(rate.BytesPerSecond(), c.minRate);
        EXPECT_LE(rate.BytesPerSecond(), c.maxRate);
    }
}

template <class Report>
std::string CaseName(const ::testing::TestParamInfo<RateCase<Report>>& info) {
    return info.param.name;
}

using LinkCase = RateCase<Report>;

class ViewerLinkRateTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ViewerLinkRateTest, FollowsWhatTheReportsShow) {
    const LinkCase& c = GetParam();
    Link link;
    for (const Report& r : c.reports)
        link.Interval(kSecond, kStream, r.sentBytes, static_cast<uint8_t>(r.loss * 256));
    ExpectOutcome(link.rate, c);
}

const LinkCase kLinkCases[] = {
    {"LanNeverLimited", {{156250, 0}, {156250, 0.01}, {156250, 0.05}, {156250, 0}}, false, 0, 0},
    {"OneBurstAloneChangesNothing", {{156250, 0}, {156250, 0.35}, {156250, 0}, {156250, 0.30}, {156250, 0}}, false, 0, 0},
    {"ReportAfterAnOutageChangesNothing", {{156250, 0}, {156250, 0.95}, {156250, 0.0}}, false, 0, 0},
    // A 1 Mbit/s link: a fifth is lost; the limit is what got through, less a margin
    // (85 %) in which the link's queue drains.
    {"NarrowLinkIsLimitedToWhatGetsThrough", {{156250, 0.2}, {156250, 0.2}}, true, 105000, 107500},
    {"FurtherHeavyLossLowersItFurther", {{156250, 0.2}, {156250, 0.2}, {118750, 0.15}}, true, 85000, 87000},
    {"ModerateLossHoldsTheLimit", {{156250, 0.2}, {156250, 0.2}, {106000, 0.05}, {106000, 0.08}}, true, 105000, 107500},
    {"LightLossRaisesIt", {{156250, 0.2}, {156250, 0.2}, {106000, 0}, {114000, 0}}, true, 123000, 125000},
    // Pictures left out for it send much less than the stream carries, or than the limit:
    // no sign that the link could take more, and the limit neither grows nor is lifted.
    {"LeftOutPicturesNeitherRaiseNorLiftIt", {{156250, 0.2}, {156250, 0.2}, {20000, 0}, {20000, 0}, {20000, 0}},
     true, 105000, 107500},
    {"NeverBelowTheFloor", {{156250, 0.95}, {156250, 0.95}}, true, 32000, 32000},
};

INSTANTIATE_TEST_SUITE_P(Reports, ViewerLinkRateTest, ::testing::ValuesIn(kLinkCases), CaseName<Report>);

TEST(ViewerLinkRateLiftTest, ALinkThatTakesTheStreamAgainIsNoLongerLimited) {
    Link link;
    link.LoseAFifth();
    ASSERT_TRUE(link.rate.Limited());
    // The stream now fits: what goes out is the stream (at most the limit), nothing is lost.
    int reports = 0;
    while (link.rate.Limited() && reports < 60) {
        link.Interval(kSecond, kStream, std::min<uint64_t>(link.rate.BytesPerSecond(), kStream), 0);
        ++reports;
    }
    EXPECT_FALSE(link.rate.Limited());
    EXPECT_LE(reports, 20) << "took " << reports << " reports";
}

TEST(ViewerLinkRateLiftTest, ReportsFarApartAreNotCompared) {
    Link link;
    link.Interval(8 * kSecond, 0, kStream, 100);
    link.Interval(8 * kSecond, 0, kStream, 100);
    EXPECT_FALSE(link.rate.Limited());
}

// Reports with their counts, as a viewer sends them: video in packets of 1000 bytes.
struct Counted {
    int64_t ms;          // since the report before
    uint64_t packets;    // original video packets sent over it
    uint64_t lost;       // of those, lost on the link
    uint64_t rtxBytes;   // sent again on top (and sound), not counted by the reports
    int64_t roundTripMs; // -1: none told
    int64_t reported = -1;  // packets the report counts over it (-1: those sent); the
                            // rest were still on their way when it was written
    uint64_t soundBytes = 0;  // sound sent beside the video over it
};

using CountedCase = RateCase<Counted>;

class ViewerLinkRateCountedTest : public ::testing::TestWithParam<CountedCase> {};

TEST_P(ViewerLinkRateCountedTest, FollowsWhatTheLinkDelivered) {
    const CountedCase& c = GetParam();
    ViewerLinkRate::Reception reception;
    reception.counted = true;
    reception.highestSequence = 70000;
    reception.roundTripNs = c.firstRoundTripMs * 1000 * 1000;
    Link link(reception);
    for (const Counted& r : c.reports) {
        // The stream runs at 156 kB/s whatever goes out of it.
        link.rate.OnStream(static_cast<uint64_t>(kStream * r.ms / 1000));
        for (uint64_t i = 0; i < r.packets; ++i) {
            link.rate.OnSent(1000);
            link.rate.OnVideoPacket(1000);
        }
        link.rate.OnSent(r.rtxBytes);
        link.rate.OnSound(r.soundBytes);
        link.now += r.ms * 1000 * 1000;
        reception.highestSequence += static_cast<uint32_t>(r.reported >= 0 ? static_cast<uint64_t>(r.reported) : r.packets);
        reception.cumulativeLost += static_cast<int32_t>(r.lost);
        // The report's own share covers only the time since the viewer's last report: an
        // early one right after a lost-packet request tells nothing of the interval.
        reception.fractionLost = 0;
        reception.roundTripNs = r.roundTripMs < 0 ? -1 : r.roundTripMs * 1000 * 1000;
        link.rate.OnReport(link.now, reception);
    }
    ExpectOutcome(link.rate, c);
}

// A link that delivers 115 packets (115 kB) a second, after a joiner's start of 600 kB
// sent at once: most of it was lost.
const Counted kBurst = {1000, 600, 485, 0, 200};
const Counted kFull = {1000, 156, 41, 0, 200};

const CountedCase kCountedCases[] = {
    // The limit is 85 % of what the full link delivered: not what the burst's count of
    // sent bytes makes of it.
    {"LimitedToWhatTheFullLinkDelivered", {kBurst, kFull}, true, 96000, 99000},
    // A joiner whose start overwhelmed its link (four fifths lost): at once, one interval
    // counts as two.
    {"AJoinersStartThatOverwhelmedItsLinkLimitsItAtOnce", {kBurst}, true, 96000, 99000},
    // Sound crossed the link beside the video the reports count, and was lost in the same
    // share: a link that carried 144 kB a second, 120 kB of it the video, is limited to
    // 85 % of the 144. Resent packets come in bursts of their own and are left out.
    {"SoundCountsAsWhatTheLinkCarried", {{1000, 150, 30, 0, 200, -1, 30000}, {1000, 150, 30, 0, 200, -1, 30000}},
     true, 120000, 124000},
    {"ResendsDoNot", {{1000, 150, 30, 30000, 200}, {1000, 150, 30, 30000, 200}}, true, 100000, 104000},
    // Its queue still full from the burst, the link loses much of the little sent while
    // pictures are left out: the limit stays at what it delivered lately.
    {"LittleSentIntoAFullQueueDoesNotLowerIt", {kBurst, kFull, {1000, 40, 20, 0, 200}, {1000, 30, 15, 0, 200}},
     true, 96000, 99000},
    // Limited, nothing lost and the round trip flat, but the reports count fewer packets
    // than we sent (the rest wait in the link's queue): no evidence that it takes more.
    {"ALinkThatDeliversLessThanItIsSentDoesNotRaiseIt",
     {kBurst, kFull, {1000, 98, 0, 0, 1, 85}, {1000, 105, 0, 0, 1, 85}}, true, 96000, 99000},
    // Reports 30 and 470 ms apart (one with a lost-packet request): taken together, the
    // loss of the whole second counts, though the last report's own share is nil.
    {"EarlyReportsAreTakenTogether",
     {kBurst, {30, 5, 1, 0, 200}, {970, 151, 40, 0, 200}, {30, 3, 0, 0, 5}, {470, 60, 0, 0, 5}},
     true, 96000, 107000},
    // No loss, and the round trip at its least: the limit grows.
    {"AnEmptyQueueLetsItGrow", {kBurst, kFull, {1000, 98, 0, 0, 1}, {1000, 105, 0, 0, 1}}, true, 112000, 116000},
    // The round trip 40 ms above its least: the queue fills, the limit holds.
    {"AFillingQueueHoldsIt", {kBurst, kFull, {1000, 98, 0, 0, 40}, {1000, 98, 0, 0, 41}}, true, 96000, 99000},
    // 120 ms above it twice, before any loss: back to 85 % of what the link delivered lately.
    {"AFullQueueCutsIt",
     {kBurst, kFull, {1000, 98, 0, 0, 1}, {1000, 105, 0, 0, 1}, {1000, 112, 0, 0, 1}, {1000, 120, 0, 0, 121},
      {1000, 120, 0, 0, 125}},
     true, 101000, 103000},
    // Once alone (a busy moment of the viewer's): it only holds the limit.
    {"OneLateRoundTripAloneDoesNotCutIt",
     {kBurst, kFull, {1000, 98, 0, 0, 1}, {1000, 105, 0, 0, 1}, {1000, 112, 0, 0, 1}, {1000, 120, 0, 0, 121},
      {1000, 120, 0, 0, 1}},
     true, 130000, 135000},
    // The least round trip of an interval counts: one early report delayed in it does not.
    {"ALateEarlyReportDoesNotCountAsAQueue",
     {kBurst, kFull, {300, 29, 0, 0, 1}, {200, 20, 0, 0, 150}, {300, 29, 0, 0, 1}, {200, 20, 0, 0, 150}},
     true, 104000, 108000},
    // A tenth lost at random (WiFi) with the round trip flat, whatever we send (a key
    // frame's interval sends more, and gets as much more through): not a full link.
    {"RandomLossWithAFlatRoundTripIsNoFullLink",
     {{1000, 156, 17, 16000, 1}, {1000, 156, 18, 16000, 2}, {1000, 250, 27, 26000, 1}, {1000, 156, 17, 16000, 1},
      {1000, 156, 19, 16000, 1}},
     false, 0, 0},
    // The same random loss on a busy PC: the reports come back 40-60 ms late, as if a
    // queue filled, but the interval that sent more got as much more through.
    {"RandomLossWithALateRoundTripOnABusyPcIsNoFullLink",
     {{1000, 156, 17, 16000, 1}, {1000, 250, 27, 26000, 2}, {1000, 156, 19, 16000, 45}, {1000, 156, 18, 16000, 60},
      {1000, 156, 19, 16000, 40}, {1000, 156, 18, 16000, 52}},
     false, 0, 0},
    // A tenth lost at random, reports 400 ms apart: by chance the interval of a key frame
    // (27 % more sent) lost 15 %, the one before 5 %, so what got through rose by only
    // 13 %, as if the link were full; the next lost 11 %. Chance swings a few dozen
    // packets' share that much; a full link's excess is beyond it.
    {"RandomLossThatByChanceLostMoreWhenMoreWasSentIsNoFullLink",
     {{400, 63, 3, 0, 1}, {400, 80, 12, 0, 1}, {400, 70, 8, 0, 1}, {400, 66, 7, 0, 1}}, false, 0, 0},
    // Random loss, and reports that count other packets than we sent over our interval
    // (a report is written while packets are on their way): we sent 28 % more, and the
    // report of that interval counted only 9 % more. Over what the reports counted, the
    // link took as much more as it was sent: no full link.
    {"ReportsCountingOtherPacketsThanOurIntervalShowNoFullLink",
     {{1000, 160, 3, 16000, 1}, {1000, 205, 18, 20000, 1, 175}, {1000, 180, 23, 18000, 1, 210},
      {1000, 180, 20, 18000, 1}},
     false, 0, 0},
    // A full link whose round trip grows after the link took more once: the newer
    // comparison, a rise that got nothing more through, counts (the limit: 85 % of what
    // it delivered while full, not of the most it delivered while it had room).
    {"AFullLinkAfterOneThatHadRoomIsLimited",
     {{1000, 120, 12, 0, 1}, {1000, 156, 15, 0, 1}, {1000, 250, 135, 0, 60}, {1000, 156, 41, 0, 60},
      {1000, 156, 41, 0, 60}},
     true, 96000, 99000},
    // A 500 kbit/s link behind a token bucket (62.5 kB a second), reports 400 ms apart:
    // after a pause the bucket lets 16 kB through at once, and that interval reads 102 kB
    // a second. The limit stays below the link, not 85 % of the best interval.
    {"ABurstThroughATokenBucketDoesNotRaiseIt",
     {{400, 60, 35, 0, 150}, {400, 60, 35, 0, 200}, {400, 60, 35, 0, 200}, {400, 60, 19, 0, 200},
      {400, 60, 35, 0, 200}, {400, 60, 35, 0, 200}, {400, 60, 35, 0, 200}},
     true, 32000, 56000},
    // A still screen's few packets a second, a fifth of them lost at random: nothing to
    // pace (it once went to the floor of 256 kbit/s).
    {"ALightStreamIsNeverLimited",
     {{1000, 12, 3, 0, -1}, {1000, 10, 3, 0, -1}, {1000, 12, 2, 0, -1}, {1000, 25, 5, 0, -1}, {1000, 10, 3, 0, -1}},
     false, 0, 0},
    // A link that delivers 60 kB a second; the least round trip was seen with its queue
    // already full (a joiner's start filled it): the round trip stays flat, but loss this
    // heavy is no WiFi's.
    {"OverwhelmingLossIsAFullLinkWhateverTheRoundTrip",
     {{1650, 600, 501, 0, 200}, {1000, 156, 96, 0, 200}, {1000, 156, 96, 0, 200}}, true, 50000, 52000, 200},
    // Its queue already full when the round trip was first seen: the round trip stays
    // flat, but the link delivers the same 115 packets however much more is sent.
    {"ADeliveredRateThatStaysFlatShowsAFullLink",
     {{1000, 156, 41, 0, 200}, {1000, 250, 135, 0, 200}, {1000, 156, 41, 0, 200}, {1000, 156, 41, 0, 200}},
     true, 96000, 99000, 200},
};

INSTANTIATE_TEST_SUITE_P(Reports, ViewerLinkRateCountedTest, ::testing::ValuesIn(kCountedCases), CaseName<Counted>);

// A viewer flooded by a joiner's start may send lost-packet requests alone for seconds:
// what it asks for (the first time each) against what was sent tells the loss then, and
// two such stretches of overwhelming loss limit it below what got through. While its
// reports come they alone count; a stretch of little loss ends a run of heavy ones.
TEST(ViewerLinkRateRequestsTest, RequestsWithoutReportsTellAFloodedLink) {
    constexpr int64_t kMs = 1000 * 1000;
    {
        Link link;
        link.Interval(kSecond, kStream, kStream, 0);  // it played a while: its last report at 11 s
        link.rate.OnRequestedLoss(link.now + 300 * kMs, 400 * kMs, 400, 480000, 350);
        EXPECT_FALSE(link.rate.Limited()) << "its reports still come";
        link.rate.OnRequestedLoss(link.now + 1000 * kMs, 400 * kMs, 400, 480000, 350);
        EXPECT_FALSE(link.rate.Limited()) << "one stretch alone";
        link.rate.OnRequestedLoss(link.now + 1400 * kMs, 400 * kMs, 300, 360000, 260);
        ASSERT_TRUE(link.rate.Limited());
        // 400 of 1.2 MB a second got through at most: 0.15 MB a second, less a margin.
        EXPECT_LE(link.rate.BytesPerSecond(), 160000u);
        EXPECT_GE(link.rate.BytesPerSecond(), 100000u);
    }
    {
        Link link;
        link.Interval(kSecond, kStream, kStream, 0);
        link.rate.OnRequestedLoss(link.now + 1000 * kMs, 400 * kMs, 400, 480000, 350);
        link.rate.OnRequestedLoss(link.now + 1400 * kMs, 400 * kMs, 400, 480000, 10);
        link.rate.OnRequestedLoss(link.now + 1800 * kMs, 400 * kMs, 400, 480000, 350);
        EXPECT_FALSE(link.rate.Limited()) << "a burst of loss, then room, then another";
    }
}

TEST(ViewerLinkRateLiftTest, EarlyReportsBetweenPicturesDoNotLiftIt) {
    Link link;
    link.LoseAFifth();
    ASSERT_TRUE(link.rate.Limited());
    // Pictures every 50 ms; a report 10 ms after each (with a request for what it lost)
    // and another 30 ms later, with no stream in between.
    constexpr int64_t kMs = 1000 * 1000;
    for (int picture = 0; picture < 40; ++picture) {
        link.Interval(10 * kMs, kStream / 20, std::min<uint64_t>(link.rate.BytesPerSecond(), kStream) / 20, 0);
        link.Interval(30 * kMs, 0, 0, 0);
        link.now += 10 * kMs;
    }
    EXPECT_TRUE(link.rate.Limited()) << "lifted while the stream still does not fit";
}

// A link that drops (a WiFi dip) is limited to what it takes now, not to what it
// delivered while full before. Counted reports, video in packets of 1000 bytes.
TEST(ViewerLinkRateDropTest, ALinkThatDroppedIsLimitedToItsNewRate) {
    ViewerLinkRate::Reception reception;
    reception.counted = true;
    reception.highestSequence = 70000;
    reception.roundTripNs = 1000 * 1000;
    const auto interval = [&reception](Link& link, uint64_t packets, uint64_t lost, int64_t roundTripMs) {
        link.rate.OnStream(kStream);
        for (uint64_t i = 0; i < packets; ++i) {
            link.rate.OnSent(1000);
            link.rate.OnVideoPacket(1000);
        }
        link.now += kSecond;
        reception.highestSequence += static_cast<uint32_t>(packets);
        reception.cumulativeLost += static_cast<int32_t>(lost);
        reception.roundTripNs = roundTripMs * 1000 * 1000;
        link.rate.OnReport(link.now, reception);
    };
    // The link now delivers 50 packets a second of those sent, its queue full.
    const auto drop = [&](Link& link, uint64_t sent) {
        interval(link, sent, sent - 50, 200);
        interval(link, sent, sent - 50, 200);
        ASSERT_TRUE(link.rate.Limited());
        EXPECT_GE(link.rate.BytesPerSecond(), 40000u);
        EXPECT_LE(link.rate.BytesPerSecond(), 45000u) << "not 85 % of the 50 kB a second it delivers";
    };
    {
        // A joiner's start overflowed the link at 115 kB a second; it was then found to
        // take the whole stream, and the limit went. Seconds later the link drops.
        Link link(reception);
        interval(link, 600, 485, 200);
        ASSERT_TRUE(link.rate.Limited());
        for (int i = 0; i < 60 && link.rate.Limited(); ++i)
            interval(link, std::min<uint64_t>(link.rate.BytesPerSecond(), kStream) / 1000, 0, 1);
        ASSERT_FALSE(link.rate.Limited());
        drop(link, 156);
    }
    {
        // A start that got 200 kB a second through left the link limited, above the
        // stream; five seconds later the link drops, and is sent the stream: less than it
        // delivered at the start.
        Link link(reception);
        interval(link, 600, 400, 200);
        for (int i = 0; i < 5; ++i) interval(link, kStream / 1000, 0, 1);
        ASSERT_TRUE(link.rate.Limited());
        drop(link, kStream / 1000);
    }
    {
        // The link drops half-way through an interval: that interval delivered 103
        // packets, the next ones 50.
        Link link(reception);
        interval(link, 156, 0, 1);
        interval(link, 156, 53, 200);
        drop(link, 156);
    }
}

// Probing a limited link: a token bucket of `capacity` bytes a second with 200 ms of
// queue (as the LAN tests' tbf), the viewer's stream of kWhole bytes a second sent up to
// the limit, probes padded as the session pads them, a sender report every second (not
// while a probe waits for its answer) and a report every 500 ms answering the newest,
// its round trip grown by the queue that report's sender report met.
class ProbedLink {
public:
    static constexpr uint64_t kWhole = 240000;  // 1.9 Mbit/s
    static constexpr int64_t kTick = 10ll * 1000 * 1000;

    explicit ProbedLink(uint64_t capacity) : capacity_(capacity) {
        rate.OnReport(now, ViewerLinkRate::Reception{});
        // Two seconds of a fifth lost at 60 kB a second: limited to about 41 kB.
        for (int i = 0; i < 2; ++i) {
            rate.OnStream(kWhole);
            rate.OnSent(60000);
            rate.OnReport(now += kSecond, static_cast<uint8_t>(51));
        }
    }

    // Runs `ns` of the link; true as soon as stop() holds.
    template <class Stop>
    bool Run(int64_t ns, Stop stop) {
        for (const int64_t end = now + ns; now < end;) {
            now += kTick;
            const double seconds = kTick / 1e9;
            const uint64_t media =
                static_cast<uint64_t>((rate.Limited() ? std::min(rate.BytesPerSecond(), kWhole) : kWhole) * seconds);
            rate.OnStream(static_cast<uint64_t>(kWhole * seconds));
            rate.OnSent(media);
            uint64_t offered = media;
            rate.StartProbe(now, static_cast<uint64_t>(1.3 * 1.05 * kWhole));
            if (const size_t owed = rate.ProbeOwed(now)) {
                rate.OnProbePadding(owed);
                offered += owed;
            }
            queue_ += static_cast<double>(offered) - capacity_ * seconds;
            const double room = capacity_ * 0.2;
            if (queue_ > room) {
                lostBytes += queue_ - room;
                lostNow_ = true;
                queue_ = room;
            }
            if (queue_ < 0) queue_ = 0;
            mostQueueMs = std::max(mostQueueMs, queue_ / capacity_ * 1000);
            if (rate.ProbeSent(now)) {
                SenderReport();
                rate.OnProbeReport(now, tag_);
            } else if (now >= nextSenderReport_ && !rate.Probing()) {
                SenderReport();
            }
            if (now >= nextReport_) {
                nextReport_ = now + 500 * 1000 * 1000;
                ViewerLinkRate::Reception reception;
                reception.lastSenderReport = tag_;
                reception.roundTripNs = kBaseRoundTrip + tagDelayNs_;
                reception.fractionLost = lostNow_ ? 20 : 0;
                lostNow_ = false;
                rate.OnReport(now, reception);
            }
            if (stop()) return true;
        }
        return false;
    }

    ViewerLinkRate rate;
    int64_t now = 10 * kSecond;
    double lostBytes = 0;
    double mostQueueMs = 0;

private:
    static constexpr int64_t kBaseRoundTrip = 2ll * 1000 * 1000;
    void SenderReport() {
        ++tag_;
        tagDelayNs_ = static_cast<int64_t>(queue_ / capacity_ * 1e9);
        nextSenderReport_ = now + kSecond;
    }
    double capacity_;
    double queue_ = 0;
    bool lostNow_ = false;
    uint32_t tag_ = 0;
    int64_t tagDelayNs_ = 0;
    int64_t nextSenderReport_ = 0;
    int64_t nextReport_ = 0;
};

// A link back at 4 Mbit/s: probes find it and the limit reaches what the whole stream
// needs (1.3 times it) within five seconds, however low the limit was.
TEST(ViewerLinkRateProbeTest, ALinkThatCameBackIsFoundWithinSeconds) {
    ProbedLink link(500000);
    ASSERT_TRUE(link.rate.Limited());
    ASSERT_LT(link.rate.BytesPerSecond(), 50000u);
    const int64_t start = link.now;
    const bool found = link.Run(30 * kSecond, [&] {
        return !link.rate.Limited() || link.rate.BytesPerSecond() >= 1.3 * ProbedLink::kWhole;
    });
    ASSERT_TRUE(found) << "limit " << link.rate.BytesPerSecond();
    EXPECT_LE(link.now - start, 5 * kSecond) << "ms: " << (link.now - start) / 1000000;
    EXPECT_EQ(link.lostBytes, 0);
}

// Links that stay narrow: probes never raise the limit above what the link takes, never
// overflow its queue, and come no more often than one every two seconds.
struct NarrowCase {
    const char* name;
    uint64_t capacity;
    uint64_t minRate;
};

class ViewerLinkRateNarrowProbeTest : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(ViewerLinkRateNarrowProbeTest, ProbesNeverRaiseItAboveTheLink) {
    const NarrowCase& c = GetParam();
    ProbedLink link(c.capacity);
    uint64_t most = 0;
    link.Run(30 * kSecond, [&] {
        most = std::max(most, link.rate.BytesPerSecond());
        return false;
    });
    EXPECT_TRUE(link.rate.Limited());
    EXPECT_LE(most, c.capacity * 11 / 10) << "above the link";
    EXPECT_GE(link.rate.BytesPerSecond(), c.minRate);
    EXPECT_EQ(link.lostBytes, 0) << "a probe overflowed the link's queue";
    EXPECT_LE(link.rate.ProbesFailed() + link.rate.ProbesPassed(), 30u / 2 + 3);
    EXPECT_GT(link.rate.ProbesFailed(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Links, ViewerLinkRateNarrowProbeTest,
                         ::testing::Values(NarrowCase{"FiveHundredKbit", 62500, 40000},
                                           NarrowCase{"FifteenHundredKbit", 187500, 90000}),
                         [](const ::testing::TestParamInfo<NarrowCase>& info) { return info.param.name; });

// The first sign of a full link ends a probe: a lost-packet request while it is padded,
// or no answer to its sender report in time; the next waits its gap. A link that is not
// limited is never probed.
TEST(ViewerLinkRateProbeTest, TheFirstSignOfAFullLinkEndsAProbe) {
    Link link;
    EXPECT_FALSE(link.rate.StartProbe(link.now, 0)) << "not limited";
    link.LoseAFifth();
    ASSERT_TRUE(link.rate.Limited());
    EXPECT_FALSE(link.rate.StartProbe(link.now + kSecond, 0)) << "right after a cut";
    // Another interval of heavy loss (a second cut), then one without.
    link.Interval(kSecond, kStream, link.rate.BytesPerSecond(), 51);
    const int64_t cut = link.now;
    link.Interval(kSecond, kStream, link.rate.BytesPerSecond(), 0);
    int64_t t = cut + 2 * kSecond;
    ASSERT_TRUE(link.rate.StartProbe(t, 0));
    EXPECT_GT(link.rate.ProbeOwed(t + 100 * 1000 * 1000), 0u);
    link.rate.OnLossSign(t + 100 * 1000 * 1000);
    EXPECT_FALSE(link.rate.Probing());
    EXPECT_EQ(link.rate.ProbeOwed(t + 150 * 1000 * 1000), 0u);
    EXPECT_FALSE(link.rate.StartProbe(t + kSecond, 0)) << "before its gap";
    t += 2200ll * 1000 * 1000;
    ASSERT_TRUE(link.rate.StartProbe(t, 0));
    t += 300ll * 1000 * 1000;
    ASSERT_TRUE(link.rate.ProbeSent(t));
    link.rate.OnProbeReport(t, 77);
    const uint64_t before = link.rate.BytesPerSecond();
    // No answer: the probe failed, the limit is as it was.
    EXPECT_FALSE(link.rate.StartProbe(t + 1600ll * 1000 * 1000, 0));
    EXPECT_FALSE(link.rate.Probing());
    EXPECT_EQ(link.rate.ProbesFailed(), 2u);
    EXPECT_EQ(link.rate.BytesPerSecond(), before);
}

// Reports that claim loss the viewer never asked for (a member's forged reports) limit
// nothing; the same loss asked for packet by packet does.
TEST(ViewerLinkRateForgedTest, LossNeverAskedForIsNotTheLinks) {
    for (const bool asks : {false, true}) {
        ViewerLinkRate rate;
        rate.SetAsksForLoss(true);
        ViewerLinkRate::Reception reception;
        reception.counted = true;
        reception.highestSequence = 1000;
        reception.roundTripNs = 1000000;
        int64_t now = 10 * kSecond;
        uint16_t sequence = 1000;
        rate.OnReport(now, reception);
        for (int second = 0; second < 4; ++second) {
            rate.OnStream(kStream);
            for (int i = 0; i < 150; ++i) {
                ++sequence;
                rate.OnSent(1000);
                rate.OnVideoPacket(1000, sequence);
                // Half of them "lost".
                if (asks && i % 2 == 0) rate.OnAsked(sequence);
            }
            reception.highestSequence += 150;
            reception.cumulativeLost += 75;
            reception.fractionLost = 128;
            rate.OnReport(now += kSecond, reception);
        }
        EXPECT_EQ(rate.Limited(), asks) << (asks ? "asked for" : "never asked for");
        EXPECT_EQ(rate.UnaskedLossReports() > 0, !asks);
    }
}

}  // namespace

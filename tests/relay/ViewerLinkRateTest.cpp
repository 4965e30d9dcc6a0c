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

struct LinkCase {
    const char* name;
    std::vector<Report> reports;
    bool limited;
    uint64_t minRate;  // when limited
    uint64_t maxRate;
};

class ViewerLinkRateTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ViewerLinkRateTest, FollowsWhatTheReportsShow) {
    const LinkCase& c = GetParam();
    ViewerLinkRate link;
    int64_t now = 10 * kSecond;
    link.OnReport(now, 0);  // the first report has nothing to be compared with
    for (const Report& r : c.reports) {
        link.OnStream(kStream);
        link.OnSent(r.sentBytes);
        now += kSecond;
        link.OnReport(now, static_cast<uint8_t>(r.loss * 256));
    }
    EXPECT_EQ(link.Limited(), c.limited);
    if (c.limited) {
        EXPECT_GE(link.BytesPerSecond(), c.minRate);
        EXPECT_LE(link.BytesPerSecond(), c.maxRate);
    }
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
    // Pictures left out for it send much less than the stream carries: that is no sign
    // that the link could take the stream again.
    {"LeftOutPicturesDoNotLiftIt", {{156250, 0.2}, {156250, 0.2}, {20000, 0}, {20000, 0}, {20000, 0}}, true, 133000, 135000},
    {"NeverBelowTheFloor", {{156250, 0.95}, {156250, 0.95}}, true, 32000, 32000},
};

INSTANTIATE_TEST_SUITE_P(Reports, ViewerLinkRateTest, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST(ViewerLinkRateLiftTest, ALinkThatTakesTheStreamAgainIsNoLongerLimited) {
    ViewerLinkRate link;
    int64_t now = 10 * kSecond;
    link.OnReport(now, 0);
    for (int i = 0; i < 2; ++i) {
        link.OnStream(kStream);
        link.OnSent(kStream);
        link.OnReport(now += kSecond, 51);
    }
    ASSERT_TRUE(link.Limited());
    // The stream now fits: what goes out is the stream (at most the limit), nothing is lost.
    int reports = 0;
    while (link.Limited() && reports < 60) {
        link.OnStream(kStream);
        link.OnSent(std::min<uint64_t>(link.BytesPerSecond(), kStream));
        link.OnReport(now += kSecond, 0);
        ++reports;
    }
    EXPECT_FALSE(link.Limited());
    EXPECT_LE(reports, 20) << "took " << reports << " reports";
}

TEST(ViewerLinkRateLiftTest, ReportsFarApartAreNotCompared) {
    ViewerLinkRate link;
    int64_t now = 10 * kSecond;
    link.OnReport(now, 0);
    link.OnSent(156250);
    link.OnReport(now += 8 * kSecond, 100);
    link.OnSent(156250);
    link.OnReport(now += 8 * kSecond, 100);
    EXPECT_FALSE(link.Limited());
}

// Reports with their counts, as a viewer sends them: video in packets of 1000 bytes.
struct Counted {
    int64_t ms;          // since the report before
    uint64_t packets;    // original video packets sent over it
    uint64_t lost;       // of those, lost on the link
    uint64_t rtxBytes;   // sent again on top (and sound), not counted by the reports
    int64_t roundTripMs; // -1: none told
};

struct CountedCase {
    const char* name;
    std::vector<Counted> reports;
    bool limited;
    uint64_t minRate;
    uint64_t maxRate;
    int64_t firstRoundTripMs = 1;  // that of the report before the first
};

class ViewerLinkRateCountedTest : public ::testing::TestWithParam<CountedCase> {};

TEST_P(ViewerLinkRateCountedTest, FollowsWhatTheLinkDelivered) {
    const CountedCase& c = GetParam();
    ViewerLinkRate link;
    int64_t now = 10 * kSecond;
    ViewerLinkRate::Reception reception;
    reception.counted = true;
    reception.highestSequence = 70000;
    reception.roundTripNs = c.firstRoundTripMs * 1000 * 1000;
    link.OnReport(now, reception);
    for (const Counted& r : c.reports) {
        // The stream runs at 156 kB/s whatever goes out of it.
        link.OnStream(static_cast<uint64_t>(kStream * r.ms / 1000));
        for (uint64_t i = 0; i < r.packets; ++i) {
            link.OnSent(1000);
            link.OnVideoPacket(1000);
        }
        link.OnSent(r.rtxBytes);
        now += r.ms * 1000 * 1000;
        reception.highestSequence += static_cast<uint32_t>(r.packets);
        reception.cumulativeLost += static_cast<int32_t>(r.lost);
        // The report's own share covers only the time since the viewer's last report: an
        // early one right after a lost-packet request tells nothing of the interval.
        reception.fractionLost = 0;
        reception.roundTripNs = r.roundTripMs < 0 ? -1 : r.roundTripMs * 1000 * 1000;
        link.OnReport(now, reception);
    }
    EXPECT_EQ(link.Limited(), c.limited);
    if (c.limited) {
        EXPECT_GE(link.BytesPerSecond(), c.minRate);
        EXPECT_LE(link.BytesPerSecond(), c.maxRate);
    }
}

// A link that delivers 115 packets (115 kB) a second, after a joiner's start of 600 kB
// sent at once: most of it was lost.
const Counted kBurst = {1000, 600, 485, 0, 200};
const Counted kFull = {1000, 156, 41, 20000, 200};

const CountedCase kCountedCases[] = {
    // The limit is 85 % of what the full link delivered: not what the burst's count of
    // sent bytes makes of it.
    {"LimitedToWhatTheFullLinkDelivered", {kBurst, kFull}, true, 96000, 99000},
    // Its queue still full from the burst, the link loses much of the little sent while
    // pictures are left out: the limit stays at what it delivered lately.
    {"LittleSentIntoAFullQueueDoesNotLowerIt", {kBurst, kFull, {1000, 40, 20, 0, 200}, {1000, 30, 15, 0, 200}},
     true, 96000, 99000},
    // Reports 30 and 470 ms apart (one with a lost-packet request): taken together, the
    // loss of the whole second counts, though the last report's own share is nil.
    {"EarlyReportsAreTakenTogether",
     {kBurst, {30, 5, 1, 0, 200}, {970, 151, 40, 20000, 200}, {30, 3, 0, 0, 5}, {470, 60, 0, 0, 5}},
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
    // Its queue already full when the round trip was first seen: the round trip stays
    // flat, but the link delivers the same 115 packets however much more is sent.
    {"ADeliveredRateThatStaysFlatShowsAFullLink",
     {{1000, 156, 41, 0, 200}, {1000, 250, 135, 0, 200}, {1000, 156, 41, 0, 200}, {1000, 156, 41, 0, 200}},
     true, 96000, 99000, 200},
};

INSTANTIATE_TEST_SUITE_P(Reports, ViewerLinkRateCountedTest, ::testing::ValuesIn(kCountedCases),
                         [](const ::testing::TestParamInfo<CountedCase>& info) { return info.param.name; });

TEST(ViewerLinkRateLiftTest, EarlyReportsBetweenPicturesDoNotLiftIt) {
    ViewerLinkRate link;
    int64_t now = 10 * kSecond;
    link.OnReport(now, 0);
    for (int i = 0; i < 2; ++i) {
        link.OnStream(kStream);
        link.OnSent(kStream);
        link.OnReport(now += kSecond, 51);
    }
    ASSERT_TRUE(link.Limited());
    // Pictures every 50 ms; a report 10 ms after each (with a request for what it lost)
    // and another 30 ms later, with no stream in between.
    for (int picture = 0; picture < 40; ++picture) {
        link.OnStream(kStream / 20);
        link.OnSent(std::min<uint64_t>(link.BytesPerSecond(), kStream) / 20);
        link.OnReport(now += 10 * 1000 * 1000, 0);
        link.OnReport(now += 30 * 1000 * 1000, 0);
        now += 10 * 1000 * 1000;
    }
    EXPECT_TRUE(link.Limited()) << "lifted while the stream still does not fit";
}

}  // namespace

// ViewerLinkRate: a viewer is limited only when two reports in a row show heavy loss, to
// less than what got through; light loss raises the limit and lifts it once the stream
// fits; one bad report (a burst, the report after an outage) changes nothing.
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

}  // namespace

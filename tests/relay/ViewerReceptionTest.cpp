// Which receiver reports show that a viewer receives what the relay sends it: a table of
// streams and reports, on a made-up clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "ViewerReception.h"

namespace {

constexpr int64_t kMs = 1000 * 1000;
constexpr int64_t kLagNs = 5000 * kMs;

struct ReportCase {
    const char* name;
    uint16_t firstSequence;
    int packetsPerSecond;
    int64_t sendingForNs;   // then the stream pauses
    int64_t reportAtNs;     // from the first packet
    // The reported extended highest number, from what the viewer really has: the
    // highest number sent before `at`.
    std::function<uint32_t(uint32_t highestSentByThen, uint32_t firstSequence)> reported;
    int64_t highestAsOfNs;  // the viewer has what was sent up to this time
    bool acknowledges;
};

class ViewerReceptionTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ViewerReceptionTest, ReportAcknowledgesOnlyWhatWasSentWithinTheLag) {
    const ReportCase& c = GetParam();
    ViewerReception reception(kLagNs);
    EXPECT_FALSE(reception.Acknowledges(c.firstSequence, 0)) << "acknowledged before anything was sent";
    const int64_t gapNs = 1000 * kMs / c.packetsPerSecond;
    uint16_t sequence = c.firstSequence;
    uint32_t highestByThen = c.firstSequence;
    for (int64_t t = 0; t < c.sendingForNs && t <= c.reportAtNs; t += gapNs) {
        reception.OnSent(sequence, t);
        // A withdrawn picture's numbers come again: nothing moves back.
        if (t % (50 * gapNs) == 0) reception.OnSent(static_cast<uint16_t>(sequence - 3), t);
        if (t <= c.highestAsOfNs) highestByThen = sequence;
        ++sequence;
    }
    // The receiver counts cycles from its own first packet.
    const uint32_t extended = c.reported(highestByThen, c.firstSequence);
    EXPECT_EQ(reception.Acknowledges(extended, c.reportAtNs), c.acknowledges);
}

uint32_t Extend(uint32_t highest, uint32_t first) {
    return highest >= first ? highest : highest + 65536;
}

const ReportCase kCases[] = {
    {"PlayingViewer", 1000, 300, 60000 * kMs, 30000 * kMs, Extend, 29950 * kMs, true},
    {"PlayingAcrossTheWrap", 65000, 300, 60000 * kMs, 30000 * kMs, Extend, 29950 * kMs, true},
    {"SlowLinkThreeSecondsBehind", 1000, 300, 60000 * kMs, 30000 * kMs, Extend, 27000 * kMs, true},
    {"SixSecondsBehind", 1000, 300, 60000 * kMs, 30000 * kMs, Extend, 24000 * kMs, false},
    {"FirstNumberForEver", 1000, 300, 60000 * kMs, 30000 * kMs, [](uint32_t, uint32_t f) { return f; },
     30000 * kMs, false},
    {"AheadOfWhatWasSent", 1000, 300, 60000 * kMs, 30000 * kMs,
     [](uint32_t h, uint32_t f) { return Extend(h, f) + 100; }, 30000 * kMs, false},
    {"FarAheadWrapsToLongAgo", 1000, 300, 60000 * kMs, 30000 * kMs,
     [](uint32_t h, uint32_t f) { return Extend(h, f) + 40000; }, 30000 * kMs, false},
    {"ZeroFromAnotherStream", 1000, 300, 60000 * kMs, 30000 * kMs, [](uint32_t, uint32_t) { return 0u; },
     30000 * kMs, false},
    // A still screen sends nothing new: its last packet is all there is to acknowledge,
    // for as long as it stays still.
    {"StillScreenLongAfter", 1000, 300, 2000 * kMs, 60000 * kMs, Extend, 60000 * kMs, true},
    {"StillScreenLastPicturesTailLost", 1000, 300, 2000 * kMs, 60000 * kMs,
     [](uint32_t h, uint32_t f) { return Extend(h, f) - 10; }, 60000 * kMs, true},
    {"StillScreenStaleReport", 1000, 300, 2000 * kMs, 60000 * kMs, Extend, 1000 * kMs, false},
    // A stream younger than the lag asks for its first packets only.
    {"YoungStream", 1000, 300, 60000 * kMs, 1000 * kMs, Extend, 500 * kMs, true},
};

INSTANTIATE_TEST_SUITE_P(Reports, ViewerReceptionTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

}  // namespace

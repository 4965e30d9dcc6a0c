// Which size the low-rate encoding carries: the whole picture once the screen is still,
// kept through a change now and then, the smaller one while motion lasts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LowLayerSize.h"

namespace {

constexpr int64_t kMs = 1000 * 1000;

// A screen's changes (ms), then the size asked for at given times.
struct Check {
    int64_t atMs;
    bool whole;
};
struct SizeCase {
    const char* name;
    std::vector<int64_t> changesMs;
    std::vector<Check> checks;  // after every change before it
};

class LowLayerSizeCases : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LowLayerSizeCases, SizeFollowsTheScreen) {
    LowLayerSize size;  // still after 400 ms, motion at 4 changes within a second
    const SizeCase& c = GetParam();
    size_t change = 0;
    for (const Check& check : c.checks) {
        while (change < c.changesMs.size() && c.changesMs[change] <= check.atMs) {
            // The encode thread wakes when the screen would count as still.
            const int64_t still = size.StillAtNs();
            if (still >= 0 && still <= c.changesMs[change] * kMs) size.Whole(still);
            size.OnChange(c.changesMs[change] * kMs);
            // What the encode thread asks after each picture.
            size.Whole(c.changesMs[change] * kMs);
            ++change;
        }
        EXPECT_EQ(check.whole, size.Whole(check.atMs * kMs)) << "at " << check.atMs << " ms";
    }
}

std::vector<int64_t> Every(int64_t fromMs, int64_t toMs, int64_t stepMs) {
    std::vector<int64_t> times;
    for (int64_t t = fromMs; t < toMs; t += stepMs) times.push_back(t);
    return times;
}

std::vector<int64_t> Join(std::vector<int64_t> a, const std::vector<int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Screens, LowLayerSizeCases,
    ::testing::Values(
        // Never changed: still from the start.
        SizeCase{"NeverChanged", {}, {{0, true}, {5000, true}}},
        // Scrolling at 20 pictures a second, then still: small until 400 ms after the last.
        SizeCase{"ScrollThenStill", Every(0, 3000, 50), {{1000, false}, {2950, false}, {3349, false}, {3350, true}}},
        // Once whole, a new slide now and then keeps the whole picture.
        SizeCase{"SlidesNowAndThen",
                 Join(Every(0, 1000, 50), {3000, 6000, 6500, 9000}),
                 {{1400, true}, {3000, true}, {6600, true}, {9000, true}}},
        // A caret blinking twice a second on a still page never counts as motion.
        SizeCase{"BlinkingCaret", Join(Every(0, 500, 50), Every(1000, 8000, 500)), {{2000, true}, {7999, true}}},
        // Motion that lasts takes the smaller picture back at once, until still again.
        SizeCase{"MotionAgain",
                 Join(Every(0, 500, 50), Every(2000, 4000, 50)),
                 {{1000, true}, {2100, true}, {2150, false}, {3900, false}, {4349, false}, {4350, true}}},
        // Three quick changes are not motion yet; the fourth within a second is.
        SizeCase{"FourWithinASecond", {0, 1000, 1100, 1200, 1300}, {{900, true}, {1250, true}, {1300, false}}}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// A new low-rate stream starts from what the screen does now: small right after a change,
// whole once it is still, and when it becomes whole is told ahead.
TEST(LowLayerSize, ResetStartsAfreshFromTheLastChange) {
    LowLayerSize size;
    size.OnChange(0);
    EXPECT_TRUE(size.Whole(1000 * kMs));
    size.OnChange(1000 * kMs);
    size.Reset();
    EXPECT_FALSE(size.Whole(1100 * kMs));
    EXPECT_EQ(1400 * kMs, size.StillAtNs());
    EXPECT_TRUE(size.Whole(1400 * kMs));
    EXPECT_EQ(-1, size.StillAtNs());
}

}  // namespace

// Counting a viewer's pictures per second: a steady stream counts steady whatever its
// arrival jitter or the lateness of its first picture; a missing picture or a stall shows.
#include "PictureSeconds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// 20 pictures a second for `seconds`, starting at `start`, each moved by jitter(i).
std::vector<int64_t> Stream(int64_t start, int seconds, int64_t (*jitter)(int)) {
    std::vector<int64_t> times;
    for (int i = 0; i < seconds * 20; ++i) times.push_back(start + 50 * i + jitter(i));
    return times;
}

int64_t None(int) { return 0; }
// Up to 20 ms either way, alternating: grid-aligned edges would count 19 and 21.
int64_t Wobble(int i) { return (i % 2 ? 20 : -20) + (i % 7) - 3; }
// A key frame that arrived 45 ms after its slot, then a steady stream.
int64_t LateFirst(int i) { return i == 0 ? 45 : 0; }

struct Case {
    const char* name;
    std::vector<int64_t> times;
    std::vector<int> expected;  // seconds 1 to 4; empty: each holds 20
};

TEST(PicturesPerWholeSecond, CountsWhatArrivedNotWhenWithinHalfAPicture) {
    std::vector<int64_t> dropped = Stream(1000, 6, &None);
    dropped.erase(dropped.begin() + 63);  // in the fourth second
    std::vector<int64_t> stalled = Stream(1000, 6, &None);
    // Half a second of nothing, then the held pictures all at once.
    for (int i = 50; i < 60; ++i) stalled[static_cast<size_t>(i)] = 4100;
    const Case cases[] = {
        {"steady", Stream(1000, 6, &None), {}},
        {"wobbling", Stream(1007, 6, &Wobble), {}},
        {"late first picture", Stream(333, 6, &LateFirst), {}},
        {"one picture missing", dropped, {20, 20, 19, 20}},
        {"a stall", stalled, {20, 10, 30, 20}},
    };
    // The first second depends on where the stream started against the edges (a reader
    // leaves it out as the catch-up to the live picture).
    for (const Case& c : cases) {
        const std::vector<int> counts = qjprobe::PicturesPerWholeSecond(c.times, c.times.back() + 30);
        ASSERT_GE(counts.size(), 5u) << c.name;
        for (size_t s = 1; s < 5; ++s) {
            const int want = c.expected.empty() ? 20 : c.expected[s - 1];
            EXPECT_EQ(counts[s], want) << c.name << ", second " << s;
        }
    }
}

TEST(PicturesPerWholeSecond, LeavesOutTheSecondCutShortAndAnEmptySession) {
    // Pictures at 0, 50, ... 2950: the seconds run from -25 ms.
    const std::vector<int64_t> times = Stream(0, 3, &None);
    EXPECT_EQ(qjprobe::PicturesPerWholeSecond(times, 2970).size(), 2u);
    EXPECT_EQ(qjprobe::PicturesPerWholeSecond(times, 2980).size(), 3u);
    EXPECT_TRUE(qjprobe::PicturesPerWholeSecond({}, 5000).empty());
}

}  // namespace

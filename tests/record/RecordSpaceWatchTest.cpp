// When a recording's disk is said to run low: at the start against about ten minutes at
// the rate the recording may write, while it runs against about two minutes at the rate
// it writes, once.
#include <gtest/gtest.h>

#include <vector>

#include "RecordSpaceWatch.h"

namespace {

constexpr int64_t kMegabyte = 1000000;
constexpr int64_t kSecond = 1000000;

struct StartCase {
    int64_t freeBytes;
    int64_t said;  // seconds, -1: nothing
};

class SpaceAtStart : public ::testing::TestWithParam<StartCase> {};

// Expected 1 MB/s: 600 MB hold ten minutes.
TEST_P(SpaceAtStart, FewerThanTenMinutesAreSaid) {
    RecordSpaceWatch watch(kMegabyte);
    EXPECT_EQ(GetParam().said, watch.AtStart(GetParam().freeBytes, 0));
}

INSTANTIATE_TEST_SUITE_P(Disks, SpaceAtStart,
                         ::testing::Values(StartCase{2000 * kMegabyte, -1}, StartCase{600 * kMegabyte, -1},
                                           StartCase{599 * kMegabyte, 599}, StartCase{90 * kMegabyte, 90},
                                           StartCase{0, 0}, StartCase{-1, -1}));

// A recording that writes `rate` bytes a second on a disk with `freeAtStart` bytes: what
// is said at the checks, one a second.
std::vector<int64_t> Record(RecordSpaceWatch& watch, int64_t freeAtStart, int seconds, int64_t rate) {
    std::vector<int64_t> said;
    int64_t written = 0;
    for (int s = 1; s <= seconds; ++s) {
        written += rate;
        const int64_t left = watch.WhileRecording(freeAtStart - written, written, s * kSecond);
        if (left >= 0) said.push_back(left);
    }
    return said;
}

TEST(SpaceWhileRecording, UnderTwoMinutesAtTheRateWrittenIsSaidOnce) {
    RecordSpaceWatch watch(kMegabyte);
    ASSERT_EQ(-1, watch.AtStart(700 * kMegabyte, 0));
    // 2 MB/s: 700 MB last 350 s, and hold less than two minutes after 231 s.
    const std::vector<int64_t> said = Record(watch, 700 * kMegabyte, 300, 2 * kMegabyte);
    ASSERT_EQ(1u, said.size());
    EXPECT_EQ(119, said[0]);
}

TEST(SpaceWhileRecording, AStillScreenThatStartsMovingIsWeighedByItsRecentRate) {
    RecordSpaceWatch watch(kMegabyte);
    ASSERT_EQ(-1, watch.AtStart(600 * kMegabyte, 0));
    // A still screen for ten minutes writes next to nothing; then a film, 4 MB/s: at the
    // whole recording's rate the disk would hold half an hour still, at the recent one
    // less than two minutes half a minute later.
    std::vector<int64_t> said = Record(watch, 600 * kMegabyte, 600, 1000);
    EXPECT_TRUE(said.empty());
    int64_t written = 600 * 1000;
    for (int s = 601; s <= 700 && said.empty(); ++s) {
        written += 4 * kMegabyte;
        const int64_t left = watch.WhileRecording(600 * kMegabyte - written, written, s * kSecond);
        if (left >= 0) said.push_back(s);
    }
    ASSERT_EQ(1u, said.size());
    EXPECT_LT(said[0], 700) << "said once the film had filled the disk to under two minutes";
}

TEST(SpaceWhileRecording, WhatTheStartSaidIsNotSaidAgain) {
    RecordSpaceWatch watch(kMegabyte);
    EXPECT_EQ(90, watch.AtStart(90 * kMegabyte, 0));
    EXPECT_TRUE(Record(watch, 90 * kMegabyte, 60, kMegabyte).empty());
}

TEST(SpaceWhileRecording, TheFirstSecondsAreWeighedAtTheExpectedRate) {
    // A first key picture writes much at once: weighed at its own rate the disk would
    // seem to hold under two minutes; at the expected rate it holds five.
    RecordSpaceWatch watch(kMegabyte);
    ASSERT_EQ(300, watch.AtStart(300 * kMegabyte, 0));
    EXPECT_EQ(-1, watch.WhileRecording(297 * kMegabyte, 3 * kMegabyte, kSecond / 2));
}

}  // namespace

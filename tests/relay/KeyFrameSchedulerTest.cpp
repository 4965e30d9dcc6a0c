// KeyFrameScheduler: how a joining viewer is started, and when the publisher is asked
// for a key frame.
#include <gtest/gtest.h>

#include "KeyFrameScheduler.h"

namespace {

constexpr int64_t kMs = 1000 * 1000;
using Start = KeyFrameScheduler::Start;

struct JoinCase {
    const char* name;
    bool haveKeyFrame;  // a key frame arrived at t = 1000 ms
    bool hasGroup;      // the cache holds a complete group
    int64_t nowMs;
    int64_t liveSinceMs;
    Start start;
    bool wanted;  // a key frame is wanted afterwards
};

class KeyFrameJoinTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(KeyFrameJoinTest, StartsWithTheHeldGroupOnlyWhenItIsYoungOrTheWaitIsOver) {
    const JoinCase& c = GetParam();
    KeyFrameScheduler scheduler;  // fresh for 1500 ms, waits 500 ms for a new key frame
    if (c.haveKeyFrame) scheduler.OnKeyFrame(1000 * kMs);
    EXPECT_EQ(scheduler.StartViewer(c.nowMs * kMs, c.hasGroup, c.liveSinceMs * kMs), c.start);
    EXPECT_EQ(scheduler.Wanted(), c.wanted);
}

const JoinCase kJoinCases[] = {
    {"YoungGroup", true, true, 1200, 1200, Start::kReplayGroup, false},
    {"GroupAtTheFreshLimit", true, true, 2500, 2500, Start::kReplayGroup, false},
    {"OldGroupWaitsForANewKeyFrame", true, true, 4000, 4000, Start::kWait, true},
    {"OldGroupAfterWaitingLongEnough", true, true, 4600, 4000, Start::kReplayGroup, false},
    {"NoGroupWaitsHoweverLong", true, false, 9000, 1000, Start::kWait, true},
    {"NothingYet", false, false, 100, 100, Start::kWait, true},
    // A group too long for the cache is not held, whatever its age.
    {"YoungKeyFrameButGroupNotHeld", true, false, 1100, 1100, Start::kWait, true},
};

INSTANTIATE_TEST_SUITE_P(Joins, KeyFrameJoinTest, ::testing::ValuesIn(kJoinCases),
                         [](const ::testing::TestParamInfo<JoinCase>& info) { return info.param.name; });

TEST(KeyFrameSchedulerTest, ManyJoinersCostOneRequestAndAKeyFrameServesThemAll) {
    KeyFrameScheduler scheduler;
    scheduler.OnKeyFrame(0);
    // Thirty viewers join an old group within 100 ms: one request.
    int requests = 0;
    for (int i = 0; i < 30; ++i) {
        const int64_t now = (5000 + i * 3) * kMs;
        EXPECT_EQ(scheduler.StartViewer(now, true, now), Start::kWait);
        requests += scheduler.TakeRequest(now);
    }
    EXPECT_EQ(requests, 1);
    // The key frame comes: the waiting viewers start with its group, nothing more is asked.
    scheduler.OnKeyFrame(5150 * kMs);
    EXPECT_FALSE(scheduler.Wanted());
    EXPECT_EQ(scheduler.StartViewer(5160 * kMs, true, 5100 * kMs), Start::kReplayGroup);
    // Later joiners within the fresh window are served by the same group.
    EXPECT_EQ(scheduler.StartViewer(6600 * kMs, true, 6600 * kMs), Start::kReplayGroup);
    EXPECT_FALSE(scheduler.TakeRequest(6600 * kMs));
}

TEST(KeyFrameSchedulerTest, AnUnansweredRequestIsRepeatedAtItsInterval) {
    KeyFrameScheduler scheduler;
    ASSERT_EQ(scheduler.StartViewer(0, false, 0), Start::kWait);
    EXPECT_TRUE(scheduler.TakeRequest(0));
    // The viewer still waits; the wish is renewed on every look, a request goes at most
    // every 400 ms.
    int requests = 0;
    for (int64_t ms = 10; ms <= 1000; ms += 10) {
        scheduler.StartViewer(ms * kMs, false, 0);
        requests += scheduler.TakeRequest(ms * kMs);
    }
    EXPECT_EQ(requests, 2);  // at 400 and 800 ms
}

TEST(KeyFrameSchedulerTest, AWishMadeBeforeRequestsCanGoIsKept) {
    KeyFrameScheduler scheduler;
    scheduler.ViewerWants(0);
    // The hub asks only once the publisher can take a request; until then it stays wanted.
    EXPECT_TRUE(scheduler.Wanted());
    EXPECT_TRUE(scheduler.TakeRequest(5000 * kMs));
    EXPECT_FALSE(scheduler.Wanted());
}

TEST(KeyFrameSchedulerTest, ViewersAskingAgainAndAgainCostAKeyFrameASecondAtMost) {
    // Viewers that lose pictures ask every 500 ms; each answer is a key frame at once.
    KeyFrameScheduler scheduler;
    scheduler.OnKeyFrame(0);
    int keyFrames = 0;
    for (int64_t ms = 0; ms <= 10000; ms += 100) {
        scheduler.ViewerWants(ms * kMs);
        if (scheduler.TakeRequest(ms * kMs)) {
            ++keyFrames;
            scheduler.OnKeyFrame(ms * kMs);
        }
    }
    EXPECT_LE(keyFrames, 10);
    EXPECT_GE(keyFrames, 9);
}

TEST(KeyFrameSchedulerTest, ARestartedStreamHoldsNoGroup) {
    KeyFrameScheduler scheduler;
    scheduler.OnKeyFrame(1000 * kMs);
    scheduler.Reset();
    EXPECT_EQ(scheduler.StartViewer(1100 * kMs, true, 1100 * kMs), Start::kWait);
}

}  // namespace

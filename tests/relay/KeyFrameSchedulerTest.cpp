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

struct LostPicturesCase {
    const char* name;
    bool haveKeyFrames;        // key frames arrived at t = 500 and 1000 ms (groups 1 and 2)
    bool hasGroup;             // the cache holds the group and the viewer can take it
    uint64_t replayedBefore;   // the group it last got replayed (0: none)
    int64_t nowMs;
    Start answer;
    uint64_t replayedAfter;
    bool wanted;  // the publisher is to be asked
};

class KeyFrameLostPicturesTest : public ::testing::TestWithParam<LostPicturesCase> {};

TEST_P(KeyFrameLostPicturesTest, AYoungGroupGoesOnceToTheViewerThatAskedElseThePublisherIsAskedByTheGap) {
    const LostPicturesCase& c = GetParam();
    KeyFrameScheduler scheduler;  // key frames for viewers at most every 1000 ms
    if (c.haveKeyFrames) {
        scheduler.OnKeyFrame(500 * kMs);
        scheduler.OnKeyFrame(1000 * kMs);
        ASSERT_EQ(scheduler.Group(), 2u);
    }
    uint64_t replayed = c.replayedBefore;
    EXPECT_EQ(scheduler.ViewerLostPictures(c.nowMs * kMs, c.hasGroup, &replayed), c.answer);
    EXPECT_EQ(replayed, c.replayedAfter);
    EXPECT_EQ(scheduler.Wanted(), c.wanted);
}

const LostPicturesCase kLostPicturesCases[] = {
    {"YoungGroupFirstRequest", true, true, 0, 1300, Start::kReplayGroup, 2, false},
    {"YoungGroupAfterTheEarlierOneWasReplayed", true, true, 1, 1999, Start::kReplayGroup, 2, false},
    // A second request in the same group takes the usual way: too early for the publisher.
    {"SameGroupAgain", true, true, 2, 1300, Start::kWait, 2, false},
    {"SameGroupAgainOnceItIsOld", true, true, 2, 2000, Start::kWait, 2, true},
    {"OldGroup", true, true, 0, 2000, Start::kWait, 0, true},
    // A young key frame whose group is not held (too long, or too much for a limited
    // link) is no reason to ask early.
    {"YoungGroupNotHeld", true, false, 0, 1300, Start::kWait, 0, false},
    {"NoGroupAtAll", false, false, 0, 1300, Start::kWait, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Requests, KeyFrameLostPicturesTest, ::testing::ValuesIn(kLostPicturesCases),
                         [](const ::testing::TestParamInfo<LostPicturesCase>& info) { return info.param.name; });

TEST(KeyFrameSchedulerTest, AViewerAskingNonStopGetsOneReplayPerGroupAndCostsAKeyFrameASecondAtMost) {
    // One viewer asks every 20 ms for 10 s; the publisher's own key frame comes every
    // 4 s, and every one asked for 30 ms after the request.
    KeyFrameScheduler scheduler;
    scheduler.OnKeyFrame(0);
    uint64_t replayed = 0;
    int replays = 0, asked = 0;
    int64_t keyFrameDueMs = -1;
    for (int64_t ms = 10; ms <= 10000; ms += 10) {
        const int64_t now = ms * kMs;
        if (ms % 4000 == 0 || ms == keyFrameDueMs) scheduler.OnKeyFrame(now);
        if (ms % 20 == 0 && scheduler.ViewerLostPictures(now, true, &replayed) == Start::kReplayGroup) ++replays;
        if (scheduler.TakeRequest(now)) {
            ++asked;
            keyFrameDueMs = ms + 30;
        }
    }
    // Once a group is a second old the publisher is asked (7 times: not in the second
    // before each of its own key frames), never more often.
    EXPECT_LE(asked, 10);
    EXPECT_GE(asked, 6) << "requests beyond the replay no longer reach the publisher";
    EXPECT_EQ(static_cast<uint64_t>(replays), scheduler.Group()) << "one replay for every group, no more";
}

}  // namespace

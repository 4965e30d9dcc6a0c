// The one delay sound and picture share (qjwebrtc/LipSync.h): each stream's own lag
// behind its clock time, and when pictures are shown and how far behind sound plays.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "LipSync.h"

namespace {

constexpr int64_t kMs = qjwebrtc::LipSync::kMs;
constexpr int64_t kNow = 5000000 * kMs;

struct Case {
    std::string name;
    int64_t soundLagMs;   // -1: no sound ever heard
    int64_t soundAgoMs;   // how long ago sound was last heard
    int64_t pictureLagMs;
    int64_t soundDelayMs;  // expected: how far behind its clock time sound plays
    int64_t pictureLateMs; // expected: the picture's due time behind its clock time
};

class LipSyncTest : public ::testing::TestWithParam<Case> {};

TEST_P(LipSyncTest, BothStreamsPlayAtTheLaterLag) {
    const Case& c = GetParam();
    qjwebrtc::LipSync sync;
    const int64_t clock = kNow - 10 * kMs;  // the picture's stream time on the local clock
    sync.PictureDue(clock, clock + c.pictureLagMs * kMs, c.pictureLagMs * kMs, kNow - 20 * kMs);
    if (c.soundLagMs >= 0) {
        EXPECT_EQ(sync.SoundDelay(c.soundLagMs * kMs, kNow - c.soundAgoMs * kMs) / kMs, c.soundDelayMs);
    }
    const int64_t due = sync.PictureDue(clock, clock + c.pictureLagMs * kMs, c.pictureLagMs * kMs, kNow);
    EXPECT_EQ((due - clock) / kMs, c.pictureLateMs);
}

INSTANTIATE_TEST_SUITE_P(
    Lags, LipSyncTest,
    ::testing::Values(
        // A narrow link's key frames make the picture the later one: sound waits for it.
        Case{"PictureLater", 30, 0, 350, 350, 350},
        // Sound behind a queue: pictures wait for the sound (with its margin).
        Case{"SoundLater", 200, 0, 40, 220, 220},
        // No sound stream (the host shares none): a picture is never held back.
        Case{"NoSound", -1, 0, 40, 0, 40},
        // Sound stopped a while ago: pictures go on by themselves.
        Case{"SoundStopped", 300, 800, 40, 320, 40}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The sound's delay moves only by whole steps: every move skips or stretches the sound,
// and a lag that wobbles by a few ms must not move it each time.
TEST(LipSyncSteps, SmallWobblesLeaveTheSoundDelayAlone) {
    qjwebrtc::LipSync sync;
    EXPECT_EQ(sync.SoundDelay(100 * kMs, kNow) / kMs, 120);
    EXPECT_EQ(sync.SoundDelay(108 * kMs, kNow + 20 * kMs) / kMs, 120);
    EXPECT_EQ(sync.SoundDelay(93 * kMs, kNow + 40 * kMs) / kMs, 120);
    EXPECT_EQ(sync.SoundDelay(140 * kMs, kNow + 60 * kMs) / kMs, 160);
    EXPECT_EQ(sync.SoundDelay(60 * kMs, kNow + 80 * kMs) / kMs, 80);
}

}  // namespace

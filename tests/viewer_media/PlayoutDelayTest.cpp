// When the viewer shows each picture of a stream whose pictures come late by the link's
// jitter: pictures made 50 ms apart, some of them (a key frame crossing a narrow link, a
// packet sent again) late, others on time. A picture is shown at its due time, or when it
// has come if that is later, as the presenter does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PlayoutDelay.h"

namespace {

constexpr int64_t kMs = 1000 * 1000;
constexpr int64_t kFrameMs = 50;
constexpr int64_t kEpochNs = 1000000 * kMs;  // the local clock's reading at the stream's start

struct Shown {
    int64_t longestGapMs = 0;  // between two pictures shown, after the first few seconds
    int64_t mostWaitMs = 0;    // the longest a picture waited after it came
    int64_t lastWaitMs = 0;    // how long the last picture waited
};

// frames pictures; lateMs(i) is how late picture i comes (beyond the link's own delay).
Shown Play(int frames, const std::function<int64_t(int)>& lateMs, int64_t fromMs = 3000) {
    qjwebrtc::PlayoutDelay delay;
    Shown out;
    int64_t lastShown = -1;
    for (int i = 0; i < frames; ++i) {
        const int64_t stream = i * kFrameMs * kMs;
        const int64_t arrival = kEpochNs + stream + 3 * kMs + lateMs(i) * kMs;
        const int64_t shown = std::max(arrival, delay.Due(stream, arrival));
        const int64_t waitMs = (shown - arrival) / kMs;
        if (stream >= fromMs * kMs) {
            if (lastShown >= 0) out.longestGapMs = std::max(out.longestGapMs, (shown - lastShown) / kMs);
            out.mostWaitMs = std::max(out.mostWaitMs, waitMs);
        }
        out.lastWaitMs = waitMs;
        lastShown = shown;
    }
    return out;
}

TEST(PlayoutDelayTest, AQuietLinkAddsAlmostNothing) {
    const Shown shown = Play(1200, [](int i) { return int64_t((i * 7) % 5); });
    EXPECT_LE(shown.mostWaitMs, 5);
    EXPECT_LE(shown.longestGapMs, kFrameMs + 5);
}

TEST(PlayoutDelayTest, PicturesLateByTheLinkKeepTheirPace) {
    struct Case {
        std::string name;
        std::function<int64_t(int)> lateMs;
        int64_t lateness;
    };
    const std::vector<Case> cases = {
        // A key frame every 10 s that takes a narrow link 250 ms, the pictures behind it
        // coming as the link frees.
        {"key frames on a narrow link",
         [](int i) {
             const int sinceKey = i % 200;
             return int64_t(std::max(0, 250 - sinceKey * 40));
         },
         250},
        // Now and then a picture waits for a packet sent again through a queue.
        {"packets sent again", [](int i) { return int64_t(i % 37 == 5 ? 180 : 0); }, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shown as they come, these leave the screen still for longer than a freeze.
        int64_t longestAsCome = 0;
        for (int i = 1; i < 1200; ++i)
            longestAsCome = std::max(longestAsCome, kFrameMs + c.lateMs(i) - c.lateMs(i - 1));
        ASSERT_GT(longestAsCome, 200);
        const Shown shown = Play(1200, c.lateMs);
        EXPECT_LE(shown.longestGapMs, kFrameMs + 10);
        EXPECT_LE(shown.mostWaitMs, c.lateness + 5);
    }
}

TEST(PlayoutDelayTest, LatenessBeyondTheLongestDelayIsNotWaitedFor) {
    // One picture comes two seconds late (an outage); the rest on time.
    const Shown shown = Play(400, [](int i) { return int64_t(i == 150 ? 2000 : 0); });
    EXPECT_LE(shown.mostWaitMs, 5);
}

TEST(PlayoutDelayTest, AGroupSentAtOnceIsNotTakenForJitter) {
    // A joining viewer gets the last two seconds at once, then the live pictures; they
    // are not held back by the group's lateness, nor is the group played out at its pace.
    const Shown shown = Play(400, [](int i) { return int64_t(i < 40 ? (40 - i) * kFrameMs : 0); }, 0);
    EXPECT_LE(shown.mostWaitMs, 5);
}

TEST(PlayoutDelayTest, TheDelayShrinksOnceTheLatenessStops) {
    // Late pictures only in the first seconds: later pictures wait no longer for them.
    const Shown shown = Play(800, [](int i) { return int64_t(i < 60 && i % 10 == 0 ? 300 : 0); });
    EXPECT_GE(shown.mostWaitMs, 250);
    EXPECT_LE(shown.lastWaitMs, 5);
}

TEST(PlayoutDelayTest, AStreamWhoseTimingChangesIsNotHeldBack) {
    for (const int64_t jumpMs : {-5000, 5000}) {
        SCOPED_TRACE(jumpMs);
        qjwebrtc::PlayoutDelay delay;
        int64_t mostWaitMs = 0;
        for (int i = 0; i < 400; ++i) {
            // From picture 200 on, stream time runs from somewhere else.
            const int64_t stream = i * kFrameMs * kMs + (i >= 200 ? jumpMs * kMs : 0);
            const int64_t arrival = kEpochNs + i * kFrameMs * kMs + (i % 50 == 0 ? 100 * kMs : 0);
            const int64_t due = delay.Due(stream, arrival);
            if (i >= 230) mostWaitMs = std::max(mostWaitMs, (due - arrival) / kMs);
        }
        EXPECT_LE(mostWaitMs, 105);
    }
}

}  // namespace

// How long the viewer's jitter buffer waits for a missing video packet: packets of a
// stream arrive 50 ms apart, each some ms behind the time the jitter buffer gives it, and
// a resend takes a measured round trip. The wait must leave a burst's packets the time to
// be asked for and resent after the late packet that shows the gap has come: on a busy
// machine that is far more than a quick one's 400 ms (a fixed 400 ms gave whole bursts up).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "ResendWait.h"

namespace {

using qjwebrtc::ResendWait;
constexpr int64_t kMs = 1000 * 1000;

struct Case {
    const char* what;
    std::function<int64_t(int64_t)> lateMs;  // how late the packet at that ms of the stream comes
    int64_t roundTripMs;
    int64_t seconds;  // how long the stream has run
    int64_t waitMs;   // the wait then
};

TEST(ResendWaitTest, WaitFollowsTheLatenessOfPacketsAndTheRoundTripOfAResend) {
    const Case cases[] = {
        {"before the first seconds are known: a quick machine's wait", [](int64_t) { return 5; }, 3, 1, 400},
        {"a joiner's held group is late by design and not counted", [](int64_t at) { return at < 1500 ? 950 : 5; }, 3, 10, 400},
        {"a quick machine on a quiet LAN: a quick machine's wait", [](int64_t) { return 5; }, 3, 10, 400},
        {"a busy machine: lateness and four rounds", [](int64_t at) { return at % 1000 < 500 ? 320 : 40; }, 20, 10, 550},
        {"a slow resend: four of its round trips", [](int64_t) { return 30; }, 100, 10, 450},
        {"very late packets: their lateness and four rounds", [](int64_t) { return 900; }, 20, 10, 1100},
        {"beyond a second late and slow resends: the longest", [](int64_t) { return 1500; }, 400, 10, 2000},
        {"a late run seconds ago is still waited for", [](int64_t at) { return at > 5000 && at < 6000 ? 400 : 10; }, 20, 15, 600},
        {"a late run long ago is forgotten", [](int64_t at) { return at > 1000 && at < 2000 ? 400 : 10; }, 20, 20, 400},
        {"a packet before its time is not late", [](int64_t) { return -80; }, 3, 10, 400},
    };
    for (const Case& c : cases) {
        ResendWait wait;
        const int64_t startNs = 5000 * kMs;
        for (int64_t at = 0; at <= c.seconds * 1000; at += 50) wait.Arrived(startNs + at * kMs, c.lateMs(at) * kMs);
        wait.RoundTrip(c.roundTripMs * kMs);
        EXPECT_EQ(wait.WaitNs(startNs + c.seconds * 1000 * kMs) / kMs, c.waitMs) << c.what;
    }
}

}  // namespace

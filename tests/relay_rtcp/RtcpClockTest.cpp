// RtcpClock: NTP time of known wall-clock moments, RTP timestamps extrapolated across a
// wrap and long pauses, and round-trip times from echoed sender reports.
#include <gtest/gtest.h>

#include "RtcpClock.h"

namespace {

using namespace std::chrono;

TEST(RtcpClockTest, NtpTimeOfKnownMoments) {
    // 1970-01-01 is 2208988800 s after NTP's epoch; half a second is 2^31 of the fraction.
    EXPECT_EQ(RtcpClock::NtpFromSystem(system_clock::time_point{}), 2208988800ull << 32);
    EXPECT_EQ(RtcpClock::NtpFromSystem(system_clock::time_point{} + milliseconds(1500)),
              (2208988801ull << 32) | 0x80000000ull);
    // 2026-01-01T00:00:00Z.
    EXPECT_EQ(RtcpClock::NtpFromSystem(system_clock::time_point{} + seconds(1767225600)) >> 32,
              1767225600ull + 2208988800ull);
    const uint64_t now = RtcpClock::NtpNow();
    EXPECT_GT(now >> 32, 1767225600ull + 2208988800ull - 86400ull * 365);
    EXPECT_EQ(RtcpClock::CompactNtp(0x1122334455667788ull), 0x33445566u);
}

TEST(RtcpClockTest, RtpTimestampFollowsTheClockRate) {
    const steady_clock::time_point sent{seconds(1000)};
    struct Case {
        uint32_t last;
        steady_clock::duration since;
        uint32_t rate;
        uint32_t expected;
    };
    const Case cases[] = {
        {1000, milliseconds(0), 90000, 1000},
        {1000, milliseconds(20), 48000, 1000 + 960},
        {1000, milliseconds(1500), 90000, 1000 + 135000},
        {0xffffff00, milliseconds(10), 90000, 0xffffff00u + 900},  // wraps to 644
        {1000, hours(24 * 30), 90000, uint32_t(1000 + uint64_t(90000) * 86400 * 30)},
        {90000, milliseconds(-1000), 90000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RtcpClock::RtpTimestampAt(c.last, sent, sent + c.since, c.rate), c.expected)
            << duration_cast<microseconds>(c.since).count();
    }
}

TEST(RtcpClockTest, RoundTripFromAnEchoedSenderReport) {
    const uint32_t sent = 0x12340000;
    // Arrived 0.75 s after we sent it; the viewer held it for 0.5 s.
    EXPECT_EQ(RtcpClock::RoundTripMicros(sent + 0xc000, sent, 0x8000), 250000);
    // Across the wrap of the compact clock.
    EXPECT_EQ(RtcpClock::RoundTripMicros(0x00001000, 0xfffff000, 0), int64_t(0x2000) * 1000000 / 65536);
    EXPECT_EQ(RtcpClock::RoundTripMicros(sent + 100, 0, 0), -1);        // no sender report echoed yet
    EXPECT_EQ(RtcpClock::RoundTripMicros(sent + 100, sent, 200), -1);   // held longer than it took
}

}  // namespace

// Time as RTCP carries it: 64-bit NTP time (seconds since 1900 in the high 32 bits, the
// fraction in the low 32), its middle 32 bits as echoed back in reception reports, and
// the RTP timestamp a stream would carry at a given moment.
#pragma once

#include <chrono>
#include <cstdint>

class RtcpClock {
public:
    // NTP time of a wall-clock moment, and of now.
    static uint64_t NtpFromSystem(std::chrono::system_clock::time_point when);
    static uint64_t NtpNow();
    // The middle 32 bits (16.16 seconds) a viewer echoes as "last SR".
    static uint32_t CompactNtp(uint64_t ntp) { return static_cast<uint32_t>(ntp >> 16); }

    // The RTP timestamp for `now`, extrapolated from the last packet sent (its RTP
    // timestamp and when it went out) at clockRate ticks per second. Wraps like RTP
    // timestamps do; a `now` before lastSent counts backwards.
    static uint32_t RtpTimestampAt(uint32_t lastTimestamp, std::chrono::steady_clock::time_point lastSent,
                                   std::chrono::steady_clock::time_point now, uint32_t clockRate);

    // Round-trip time from a reception report that arrived at compact NTP time
    // arrival and echoes lastSenderReport after delaySinceLastSenderReport (1/65536 s).
    // -1 when the report echoes no sender report yet or the numbers do not add up.
    static int64_t RoundTripMicros(uint32_t arrival, uint32_t lastSenderReport, uint32_t delaySinceLastSenderReport);
};

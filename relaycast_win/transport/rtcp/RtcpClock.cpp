#include "RtcpClock.h"

namespace {
// Seconds from 1900-01-01 (NTP's epoch) to 1970-01-01 (the system clock's).
constexpr uint64_t kNtpToUnixSeconds = 2208988800ull;
}  // namespace

uint64_t RtcpClock::NtpFromSystem(std::chrono::system_clock::time_point when) {
    const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    if (micros < 0) return 0;
    const uint64_t seconds = uint64_t(micros) / 1000000 + kNtpToUnixSeconds;
    const uint64_t fraction = ((uint64_t(micros) % 1000000) << 32) / 1000000;
    return (seconds << 32) | fraction;
}

uint64_t RtcpClock::NtpNow() { return NtpFromSystem(std::chrono::system_clock::now()); }

uint32_t RtcpClock::RtpTimestampAt(uint32_t lastTimestamp, std::chrono::steady_clock::time_point lastSent,
                                   std::chrono::steady_clock::time_point now, uint32_t clockRate) {
    const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(now - lastSent).count();
    // Split into whole seconds and the rest so a long pause cannot overflow the product.
    const int64_t ticks = (micros / 1000000) * int64_t(clockRate) + (micros % 1000000) * int64_t(clockRate) / 1000000;
    return lastTimestamp + static_cast<uint32_t>(ticks);
}

int64_t RtcpClock::RoundTripMicros(uint32_t arrival, uint32_t lastSenderReport, uint32_t delaySinceLastSenderReport) {
    if (lastSenderReport == 0) return -1;
    // Modulo-2^32 differences, so the wrap of the compact clock every 18 hours is harmless.
    const uint32_t sinceReport = arrival - lastSenderReport;
    if (delaySinceLastSenderReport > sinceReport) return -1;
    const uint32_t roundTrip = sinceReport - delaySinceLastSenderReport;
    return int64_t((uint64_t(roundTrip) * 1000000) >> 16);
}

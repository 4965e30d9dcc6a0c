// Pictures shown in each whole second of a session, from their arrival times.
//
// A steady stream's pictures arrive on a grid (every 50 ms at 20 per second) with some
// jitter. Seconds whose edges fall on that grid count a steady 20 per second as 19 and
// 21 by a few milliseconds either way, which says nothing about the stream. The edges
// are put halfway between where the pictures typically arrive (the circular mean of
// their phase on the grid), so that only a picture that is missing, or late by more
// than half a picture's time, changes a second's count.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace qjprobe {

// timesMs: arrival times in order, on any clock; endMs: the same clock when counting
// stops (the second it falls in is cut short and left out); periodMs: the expected
// time between pictures. The first second starts at the last edge before the first
// picture.
inline std::vector<int> PicturesPerWholeSecond(const std::vector<int64_t>& timesMs, int64_t endMs,
                                               int64_t periodMs = 50) {
    std::vector<int> seconds;
    if (timesMs.empty() || periodMs <= 0 || 1000 % periodMs != 0) return seconds;
    const double kTwoPi = 6.283185307179586;
    double sx = 0, sy = 0;
    for (int64_t t : timesMs) {
        const double phase = static_cast<double>(((t - timesMs.front()) % periodMs + periodMs) % periodMs);
        sx += std::cos(kTwoPi * phase / static_cast<double>(periodMs));
        sy += std::sin(kTwoPi * phase / static_cast<double>(periodMs));
    }
    double typical = std::atan2(sy, sx) / kTwoPi * static_cast<double>(periodMs);  // relative to the first
    if (typical < 0) typical += static_cast<double>(periodMs);
    // Edges halfway between arrivals; the first one at or before the first picture.
    const int64_t edgePhase =
        (static_cast<int64_t>(std::llround(typical)) + periodMs / 2) % periodMs;  // relative to the first
    const int64_t base = timesMs.front() - ((periodMs - edgePhase) % periodMs);
    if (endMs < base) return seconds;
    const size_t whole = static_cast<size_t>((endMs - base) / 1000);
    seconds.assign(whole, 0);
    for (int64_t t : timesMs) {
        const int64_t slot = (t - base) / 1000;
        if (t >= base && static_cast<size_t>(slot) < whole) ++seconds[static_cast<size_t>(slot)];
    }
    return seconds;
}

}  // namespace qjprobe

// How much of a signal's power sits at one frequency: a Goertzel filter over the whole
// span, normalised by the span's total power, so a clean sine at that frequency gives
// about 1 and anything else about 0. The sound tests use it to tell a tone apart from
// silence, noise or a tone at another pitch.
#pragma once

#include <cmath>
#include <vector>

namespace qjtest {

inline double ToneShare(const std::vector<float>& samples, double frequency, int rate = 48000) {
    constexpr double kPi = 3.14159265358979323846;
    const double coeff = 2 * std::cos(2 * kPi * frequency / rate);
    double s1 = 0, s2 = 0, total = 0;
    for (float x : samples) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
        total += double(x) * x;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return total > 0 ? power / (total * samples.size() / 2.0) : 0.0;
}

}  // namespace qjtest

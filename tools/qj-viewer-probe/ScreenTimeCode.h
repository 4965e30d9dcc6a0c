// A time code drawn on the host's screen and read back from decoded pictures, to
// measure glass-to-glass delay between processes of one machine: the low 32 bits of
// the monotonic clock in milliseconds as a row of black and white squares at the top
// left of the shared picture, followed by a white and a black marker square.
#pragma once

#include <cstdint>

#include "TimeUtil.h"

class ScreenTimeCode {
public:
    static constexpr int kBits = 32;
    static constexpr int kSquare = 16;  // pixels per side
    static constexpr int kWidth = (kBits + 2) * kSquare;

    // The code of now: it wraps every 49.7 days, and both ends read the same clock.
    static uint32_t NowMs() { return static_cast<uint32_t>(::NowMs()); }

    // True when square `index` is white for `code` (the two markers included).
    static bool White(uint32_t code, int index) {
        if (index == kBits) return true;
        if (index == kBits + 1) return false;
        return ((code >> index) & 1u) != 0;
    }

    // Reads the code from a luma plane; false when the markers are not there.
    static bool Read(const uint8_t* y, int stride, int width, int height, uint32_t* code) {
        if (!y || width < kWidth || height < kSquare) return false;
        auto bright = [&](int index) {
            const int cx = index * kSquare + kSquare / 2, cy = kSquare / 2;
            return y[static_cast<size_t>(cy) * stride + cx] >= 128;
        };
        if (!bright(kBits) || bright(kBits + 1)) return false;
        uint32_t value = 0;
        for (int i = 0; i < kBits; ++i)
            if (bright(i)) value |= 1u << i;
        *code = value;
        return true;
    }
};

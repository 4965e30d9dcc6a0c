// The time span of one mixed block, in nanoseconds of the audio clock.
#pragma once

#include <cstdint>

struct TimestampWindow {
    uint64_t start = 0;
    uint64_t end = 0;
};

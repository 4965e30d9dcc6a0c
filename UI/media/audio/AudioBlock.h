// One mixed block: 1024 frames of 48 kHz stereo planar float in [-1, 1], stamped with
// its start time on the audio clock. The planes belong to the mixer (valid during the call).
#pragma once

#include <cstdint>

struct AudioBlock {
    const float* const* planes = nullptr;  // left, right
    int frames = 0;
    uint64_t timestamp = 0;
};

// Sample counts and nanoseconds of the audio time line (48 kHz), converted in two parts
// so that no intermediate product overflows and every division rounds down.
#pragma once

#include <cstdint>

uint64_t FramesToNs(uint64_t frames);
uint64_t NsToFrames(uint64_t ns);
// The clock of every audio time stamp: NowNs as unsigned.
uint64_t AudioNowNs();

/*
 * Converts between 48 kHz frame counts and nanoseconds and reads the audio clock; 72000 frames
 * give 1 s plus 0.5 s, so 1500000000 ns.
 */
#include "AudioTime.h"

#include "TimeUtil.h"

uint64_t FramesToNs(uint64_t frames) {
    return (frames / 48000) * 1000000000ULL + ((frames % 48000) * 1000000000ULL) / 48000;
}

uint64_t NsToFrames(uint64_t ns) { return (ns / 1000000000ULL) * 48000 + ((ns % 1000000000ULL) * 48000) / 1000000000ULL; }

uint64_t AudioNowNs() { return static_cast<uint64_t>(NowNs()); }

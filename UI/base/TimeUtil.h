// The process's monotonic clock (the time base of every audio and video time stamp)
// and a millisecond sleep.
#pragma once

#include <cstdint>

int64_t NowNs();
// The same clock in milliseconds, for deadlines and ages.
inline int64_t NowMs() { return NowNs() / 1000000; }
void SleepMs(int64_t milliseconds);

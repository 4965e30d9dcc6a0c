// The process's monotonic clock (the time base of every audio and video time stamp)
// and a millisecond sleep.
#pragma once

#include <cstdint>

int64_t NowNs();
void SleepMs(int64_t milliseconds);

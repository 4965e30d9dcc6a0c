/*
 * Reads CLOCK_MONOTONIC as nanoseconds and sleeps by converting milliseconds to microseconds.
 */
#include "TimeUtil.h"

#include "ThreadUtil.h"

#include <ctime>

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void SleepMs(int64_t milliseconds) { SleepMicroseconds(milliseconds * 1000); }

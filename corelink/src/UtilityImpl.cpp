/*
 * Formats the time, reads the clock, and passes folder display on to DesktopOpener.
 */
#include "UtilityImpl.h"

#include <ctime>
#include <string>

#include "DesktopOpener.h"

namespace bg {

std::string UtilityImpl::FormatNow(const char* pattern) {
    if (!pattern || !*pattern)
        return std::string();
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char buffer[512];
    // strftime returns 0 when the result would not fit in 512 bytes, so an over-long result
    // becomes an empty string.
    size_t n = strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, n);
}

int64_t UtilityImpl::Now(int unit) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t ns = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    switch (unit) {
    // unit 0 gives milliseconds, 1 microseconds, 2 nanoseconds, and anything else whole seconds
    // since the epoch.
    case 0: return ns / 1000000;
    case 1: return ns / 1000;
    case 2: return ns;
    default: return ts.tv_sec;
    }
}

bool UtilityImpl::ShowInFolder(const char* path) {
    if (!path || !*path)
        return false;
    return DesktopOpener::ShowInFolder(path);
}

}  // namespace bg

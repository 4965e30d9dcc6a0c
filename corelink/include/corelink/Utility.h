#pragma once

#include <cstdint>
#include <string>

namespace bg {

class Utility {
public:
    virtual ~Utility() {}
    // Local time formatted with a strftime pattern.
    virtual std::string FormatNow(const char* pattern) = 0;
    // Wall-clock time since the Unix epoch: unit 1 microseconds, 0 milliseconds,
    // 2 nanoseconds, anything else seconds.
    virtual int64_t Now(int unit) = 0;
    // Opens the desktop's file browser on the folder of path; false when none could be started.
    virtual bool ShowInFolder(const char* path) = 0;
};

}  // namespace bg

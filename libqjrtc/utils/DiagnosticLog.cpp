/*
 * Writes timestamped lines to standard error, built from a string or from a printf format, and
 * writes untimed text to standard output.
 */
#include "DiagnosticLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace qjrtc {

void DiagnosticLog::Line(const std::string& text) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
    std::string line = std::string(stamp) + " " + text;
    if (line.empty() || line.back() != '\n') line += '\n';
    std::fputs(line.c_str(), stderr);
}

void DiagnosticLog::Printf(const char* format, ...) {
    char buf[2048];
    va_list args;
    va_start(args, format);
    // Output longer than 2047 characters is cut, since vsnprintf writes at most the buffer size
    // less its terminator.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    Line(buf);
}

void DiagnosticLog::Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace qjrtc

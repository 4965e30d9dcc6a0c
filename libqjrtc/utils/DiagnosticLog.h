// The library's diagnostic log: one line per call on standard error, with the
// date and time (YYYY/MM/DD hh:mm:ss) in front. State lines meant for the host's
// console go to standard output with PrintLine.
#pragma once

#include <string>

namespace qjrtc {

class DiagnosticLog {
public:
    static void Line(const std::string& text);
    static void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Plain text on standard output, written as given and flushed.
    static void Print(const std::string& text);
};

}  // namespace qjrtc

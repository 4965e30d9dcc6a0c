#pragma once

namespace bg {

// A printf format that remembers where it was written, so that log lines
// carry the caller's source file and line without a macro.
struct LogFormat {
    LogFormat(const char* text, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : text(text), file(file), line(line) {}
    const char* text;
    const char* file;
    int line;
};

}  // namespace bg

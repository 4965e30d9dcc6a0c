#pragma once

#include <cstdarg>
#include <string>

#include "corelink/LogFormat.h"

namespace bg {

// The bridge logger. Each line reads
//   MMDD-HH:MM:SS[E][tag] file.cpp 12  : "message"
// ("%s[%c][%s] %s %-4d: \"%s\"\n": time "%m%d-%H:%M:%S", level letter, tag,
// base name of the source file, line). Levels: 2 error [E], 3 warning [W],
// 4 information [I], 5 debug [D]. Lines go to standard error and, when set,
// to a log file. Safe to call from any thread; a line is never interleaved.
class Logger {
public:
    enum Level { Error = 2, Warning = 3, Info = 4, Debug = 5 };

    virtual ~Logger() {}

    // Write(2, "bg", "value %d", 5): the source place is taken from the call site.
    void Write(int level, const char* tag, LogFormat format, ...) {
        va_list args;
        va_start(args, format);
        WriteV(level, tag, format.file, format.line, format.text, args);
        va_end(args);
    }

    virtual void WriteV(int level, const char* tag, const char* file, int line,
                        const char* format, va_list args) = 0;
    // Lines above this level are dropped (default 5: everything).
    virtual void SetMaxLevel(int level) = 0;
    // Also append lines to this file (empty path: stop). False when it cannot be opened.
    virtual bool SetFile(const std::string& path) = 0;
    // Whether lines also go to standard error (default true).
    virtual void SetStderr(bool on) = 0;
};

}  // namespace bg

// Offset of the base name inside a source path: the index just past the last
// '/' or '\\' at or after from (0 when there is none). last is -1.
extern "C" __attribute__((visibility("default"))) int LogFileNameOffset(const char* path, int from, int last);

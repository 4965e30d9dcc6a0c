/*
 * Formats a printf-style message into one line of at most 1023 characters and logs it at the
 * WebSocket library's user level.
 */
#include "RecordLog.h"

#include <libwebsockets.h>

#include <cstdarg>
#include <cstdio>

#include "LwsLog.h"

void RecordLog(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    LwsLog(LLL_USER, "%s\n", line);
}

#include "LwsLog.h"

#include <libwebsockets.h>

#include <cstdio>
#include <mutex>

namespace {

constexpr int kMask = LLL_ERR | LLL_WARN | LLL_NOTICE | LLL_USER;

std::mutex& WriterLock() {
    static std::mutex lock;
    return lock;
}

void WriteLine(int level, const char* line) {
    std::lock_guard<std::mutex> guard(WriterLock());
    lwsl_emit_stderr(level, line);
}

}  // namespace

void LwsLogInit() {
    static std::once_flag once;
    std::call_once(once, [] { lws_set_log_level(kMask, &WriteLine); });
}

void LwsLogV(int level, const char* format, va_list args) {
    LwsLogInit();
    if (!(level & kMask)) return;
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    WriteLine(level, line);
}

void LwsLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LwsLogV(level, format, args);
    va_end(args);
}

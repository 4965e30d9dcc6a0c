/*
 * Sends this program's lines and the library's own lines through one writer, serialized by a
 * single mutex. The mask and writer are set once through call_once. RefusalLog limits refusal
 * lines to one per rule in each period.
 */
#include "LwsLog.h"

#include <libwebsockets.h>

#include <cstdio>
#include <mutex>

#include "TimeUtil.h"

namespace {

// Only these levels pass; info and debug lines are dropped.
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
    // Makes sure the writer is installed even when nothing has called LwsLogInit yet.
    LwsLogInit();
    if (!(level & kMask)) return;
    char line[1024];
    // Formatted on the caller's stack; text beyond 1023 characters is cut off.
    std::vsnprintf(line, sizeof line, format, args);
    WriteLine(level, line);
}

void LwsLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LwsLogV(level, format, args);
    va_end(args);
}

void RefusalLog::Refused(const char* who, const std::string& address, const std::string& rule) {
    const int64_t now = NowMs();
    const auto found = windows_.find(rule);
    // Within the period a refusal is only counted. For example, with a line at 0 ms, refusals at
    // 3000 and 9000 ms count 2, and one at 10000 ms writes a line saying 2 more. A rule's first
    // refusal always writes a line.
    if (found != windows_.end() && now - found->second.loggedMs < kPeriodMs) {
        ++found->second.notLogged;
        return;
    }
    Window& window = windows_[rule];
    // Reports the count since this rule's last line, then resets it to zero.
    LwsLog(LLL_USER, "%s%s%s refused: %s (%d more refused by this rule since its last line)\n", who,
           address.empty() ? "" : " from ", address.c_str(), rule.c_str(), window.notLogged);
    window.loggedMs = now;
    window.notLogged = 0;
}

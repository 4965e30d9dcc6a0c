// The WebSocket library's logger as the host session, its WebSocket server and the
// recorder write to it: errors, warnings, notices and user lines on standard error, each
// with the library's time stamp.
//
// libwebsockets 4.1 formats every line in one static buffer, and sets its mask and
// writer without a lock, so lines written from several threads at once (the host
// thread, the push stream's callback thread, the recorder's encoder threads) would race
// and garble each other. Lines of this program are formatted here, on the caller's
// stack, and written under one lock; the library's own lines reach the same writer
// under the same lock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>

// Sets the library's mask and writer, once per process; later calls do nothing. Call
// before creating a library context.
void LwsLogInit();

// One line at a library level (LLL_USER, LLL_ERR, ...), given with its line feed.
void LwsLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LwsLogV(int level, const char* format, va_list args);

// Lines that name a refused peer and the rule that refused it. A flood of refusals by
// one rule costs one line in each kPeriodMs, which tells how many more that rule
// refused meanwhile. One thread.
class RefusalLog {
public:
    static constexpr int64_t kPeriodMs = 10000;

    // who: what was refused ("connection", "viewer", ...); address may be empty.
    void Refused(const char* who, const std::string& address, const std::string& rule);

private:
    struct Window {
        int64_t loggedMs = 0;
        int notLogged = 0;
    };
    std::map<std::string, Window> windows_;
};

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

// Sets the library's mask and writer, once per process; later calls do nothing. Call
// before creating a library context.
void LwsLogInit();

// One line at a library level (LLL_USER, LLL_ERR, ...), given with its line feed.
void LwsLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LwsLogV(int level, const char* format, va_list args);

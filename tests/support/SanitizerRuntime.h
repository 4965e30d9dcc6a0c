// What tests need to know of the sanitizer build they may run in (scripts/run-sanitize).
//
// Memory: under AddressSanitizer a freed block waits in the sanitizer's quarantine
// (256 MB by default) before it is handed out again, so a process's resident size grows
// with every allocation, freed or not; ThreadSanitizer keeps state for every thread and
// every address ever used. Checks of memory growth measure differently there.
//
// Time: instrumented code runs several times slower, so bounds on how long something
// may take are stretched.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <string>

#include "InstrumentedSlowDown.h"

#ifdef QJ_INSTRUMENTED_ASAN
#define QJ_TEST_UNDER_ASAN 1
#endif
#ifdef QJ_INSTRUMENTED_TSAN
#define QJ_TEST_UNDER_TSAN 1
#endif

#ifdef QJ_TEST_UNDER_ASAN
#include <cstddef>
// From the sanitizer runtime (GCC ships no header for its allocator interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qjtest {

// How many times longer than in a plain build something may take here: the factor the
// program's own waits are stretched by.
constexpr int kSanitizerTimeScale = qjgst::kInstrumentedSlowDown;

// False under ThreadSanitizer, whose per-thread state and shadow memory grow with every
// thread a process has had, and under AddressSanitizer, whose allocator keeps the pages
// of its size classes once used even without a quarantine (a pupil's program was 12 %
// above its start after a flood it had handed back): there a resident size says nothing
// about a leak. The sanitizer's own leak check at each process's exit says more.
constexpr bool kResidentSizeTellsLeaks =
#if defined(QJ_TEST_UNDER_TSAN) || defined(QJ_TEST_UNDER_ASAN)
    false;
#else
    true;
#endif

// This process's memory in use, in kB: under AddressSanitizer the heap allocated and not
// freed (the quarantine left out), otherwise the resident size. -1 when unreadable.
inline long MemoryInUseKb() {
#ifdef QJ_TEST_UNDER_ASAN
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    }
    return -1;
#endif
}

// While it lives, programs this process starts run without the AddressSanitizer
// quarantine (freed memory is reused at once), so their resident size follows what they
// keep and can be checked from outside. Does nothing in a build without the sanitizer.
class ChildrenFreeAtOnce {
public:
    ChildrenFreeAtOnce() {
#ifdef QJ_TEST_UNDER_ASAN
        const char* old = getenv("ASAN_OPTIONS");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        const std::string options = old_.empty() ? "quarantine_size_mb=0" : old_ + ":quarantine_size_mb=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
    }
    ~ChildrenFreeAtOnce() {
#ifdef QJ_TEST_UNDER_ASAN
        if (hadOld_) {
            setenv("ASAN_OPTIONS", old_.c_str(), 1);
        } else {
            unsetenv("ASAN_OPTIONS");
        }
#endif
    }
    ChildrenFreeAtOnce(const ChildrenFreeAtOnce&) = delete;
    ChildrenFreeAtOnce& operator=(const ChildrenFreeAtOnce&) = delete;

private:
    bool hadOld_ = false;
    std::string old_;
};

}  // namespace qjtest

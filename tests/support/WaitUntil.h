// Polls a condition until it holds or a time limit passes, for tests that wait on
// another thread, process or server that says nothing when the condition comes about.
// Where the code offers an event (a condition variable, a readable descriptor, a signal,
// a line of output), wait on that instead.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qjtest {

// The pause between two looks at a condition that nobody announces. The only place a
// test pauses for a condition: every poll goes through here.
inline void PollPause(int pollMs) { std::this_thread::sleep_for(std::chrono::milliseconds(pollMs)); }

// True as soon as done() holds; false when it still does not after timeoutMs. done()
// is asked every pollMs: more seldom where asking costs (another program's output).
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs, int pollMs = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        PollPause(pollMs);
    }
    return true;
}

// True once look() gives the same value twice running, pollMs apart, starting from
// last (what the caller has seen): for a state that nothing announces when it has
// stopped changing (a window the window manager is still placing). False when it still
// changes after timeoutMs.
template <typename T, typename Look>
bool WaitSteady(T last, Look look, int timeoutMs, int pollMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        PollPause(pollMs);
        T now = look();
        if (now == last) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        last = now;
    }
}

}  // namespace qjtest

// Polls a condition until it holds or a time limit passes, for tests that wait on
// another thread, process or server.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qjtest {

// True as soon as done() holds; false when it still does not after timeoutMs. done()
// is asked every pollMs: more seldom where asking costs (another program's output).
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs, int pollMs = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

}  // namespace qjtest

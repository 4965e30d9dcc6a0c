// Polls a condition until it holds or a time limit passes, for tests that wait on
// another thread, process or server.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qjtest {

// True as soon as done() holds; false when it still does not after timeoutMs.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace qjtest

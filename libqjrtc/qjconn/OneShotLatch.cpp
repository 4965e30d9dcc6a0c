/*
 * Release sets the flag under the mutex and wakes every waiter, and both Waits test the flag, so a
 * Release that comes before any Wait is not lost.
 */
#include "OneShotLatch.h"

#include <chrono>

namespace qjrtc {

void OneShotLatch::Release() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    cv_.notify_all();
}

bool OneShotLatch::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return released_; });
}

void OneShotLatch::Wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return released_; });
}

}  // namespace qjrtc

// Paces a loop at a steady rate: a scripted source of live media (a stand-in
// encoder, a peer that writes packets, a screen that redraws) at the rate a real
// one keeps, or a test's samples of what it measures over a stretch of time. Not
// a wait for the code under test: what the loop produces is the test's input.
#pragma once

#include <chrono>
#include <thread>

namespace qjtest {

class Pacer {
public:
    explicit Pacer(std::chrono::microseconds period)
        : period_(period), next_(std::chrono::steady_clock::now() + period) {}

    // Returns at the next slot: the n-th call at start + n periods on the steady
    // clock, so the time the sender spends between calls and a busy machine do not
    // stretch the rate. A sender that fell behind is not made to catch up in a burst:
    // its next slot is then a period from now.
    void Next() {
        const auto now = std::chrono::steady_clock::now();
        if (next_ > now)
            std::this_thread::sleep_until(next_);
        else
            next_ = now;
        next_ += period_;
    }

private:
    std::chrono::microseconds period_;
    std::chrono::steady_clock::time_point next_;
};

}  // namespace qjtest

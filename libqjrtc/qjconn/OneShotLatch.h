// A latch released once and waited on by any number of threads (the ICE-connected
// signal of a push connection; also released when the connection closes).
#pragma once

#include <condition_variable>
#include <mutex>

namespace qjrtc {

class OneShotLatch {
public:
    void Release();
    // True when released; false when the time ran out.
    bool Wait(int timeoutMs);
    void Wait();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

}  // namespace qjrtc

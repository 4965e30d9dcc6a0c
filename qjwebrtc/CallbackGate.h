// Lets library threads call into an object only while it is alive. Each callback
// enters the gate before touching its owner and leaves afterwards; Close() shuts the
// gate and waits until no callback is inside, so after it returns the owner can be
// destroyed. The gate itself is shared with every registered callback, so a late
// callback finds it closed instead of a freed owner.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace qjwebrtc {

class CallbackGate {
public:
    explicit CallbackGate(void* owner) : owner_(owner) {}

    // The owner when the gate is open (then Leave must follow), else null.
    void* Enter() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return nullptr;
        ++inside_;
        return owner_;
    }
    void Leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--inside_ == 0) idle_.notify_all();
    }
    void Close() {
        std::unique_lock<std::mutex> lock(mutex_);
        closed_ = true;
        idle_.wait(lock, [this] { return inside_ == 0; });
    }
    bool IsClosed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

    // A heap copy of a shared pointer to the gate, for C callback data; FreeHandle is
    // its destroy notification.
    static std::shared_ptr<CallbackGate>* NewHandle(const std::shared_ptr<CallbackGate>& gate) {
        return new std::shared_ptr<CallbackGate>(gate);
    }
    static void FreeHandle(void* handle) { delete static_cast<std::shared_ptr<CallbackGate>*>(handle); }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    void* owner_;
    int inside_ = 0;
    bool closed_ = false;
};

}  // namespace qjwebrtc

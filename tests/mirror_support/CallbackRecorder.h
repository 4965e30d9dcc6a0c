// Records what the mirror servers report, from their threads, for a test to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mirrorcallback.h"

namespace mirrortest {

struct ReceivedFrame {
    std::string serial;
    std::string data;
    bool keyFrame = false;
    // The kMirrorDataPadding bytes after the data were all zero.
    bool paddedWithZeros = false;
};

class CallbackRecorder : public mirror::MirrorCallback {
public:
    void OnMirrorConnected(const char* serial, const char* name) override {
        std::lock_guard<std::mutex> guard(lock_);
        connected_.push_back(std::string(serial) + "|" + name);
        changed_.notify_all();
    }
    void OnMirrorDisconnected(const char* serial) override {
        std::lock_guard<std::mutex> guard(lock_);
        disconnected_.push_back(serial);
        changed_.notify_all();
    }
    void OnMirrorData(const char* serial, const uint8_t* data, int size, bool keyFrame) override {
        ReceivedFrame frame;
        frame.serial = serial;
        frame.data.assign(reinterpret_cast<const char*>(data), size_t(size));
        frame.keyFrame = keyFrame;
        frame.paddedWithZeros = true;
        for (size_t i = 0; i < mirror::kMirrorDataPadding; ++i) {
            if (data[size_t(size) + i] != 0) frame.paddedWithZeros = false;
        }
        std::lock_guard<std::mutex> guard(lock_);
        frames_.push_back(frame);
        changed_.notify_all();
    }

    // Waits until done() holds under the recorder's lock.
    bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), done);
    }
    bool WaitFrames(size_t count, int timeoutMs = 3000) {
        return WaitFor([&] { return frames_.size() >= count; }, timeoutMs);
    }

    // "serial|name" per connect.
    std::vector<std::string> Connected() {
        std::lock_guard<std::mutex> guard(lock_);
        return connected_;
    }
    std::vector<std::string> Disconnected() {
        std::lock_guard<std::mutex> guard(lock_);
        return disconnected_;
    }
    std::vector<ReceivedFrame> Frames() {
        std::lock_guard<std::mutex> guard(lock_);
        return frames_;
    }
    size_t FrameCount() {
        std::lock_guard<std::mutex> guard(lock_);
        return frames_.size();
    }
    // Lets go of the frames kept so far (their copies count in the test's own memory).
    void ForgetFrames() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<ReceivedFrame>().swap(frames_);
    }

    // For WaitFor conditions (the lock is held there).
    const std::vector<std::string>& connectedLocked() const { return connected_; }
    const std::vector<std::string>& disconnectedLocked() const { return disconnected_; }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> connected_;
    std::vector<std::string> disconnected_;
    std::vector<ReceivedFrame> frames_;
};

}  // namespace mirrortest

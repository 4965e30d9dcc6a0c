// A capture callback for tests: keeps a copy of the latest picture, counts pictures and
// records when each arrived.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "DesktopCaptureCallback.h"
#include "TimeUtil.h"

namespace qjtest {

struct CapturedPicture {
    int format = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> pixels;  // rows of width × 4 bytes, padding removed

    // 0x00RRGGBB of one pixel (the fourth byte is not part of the picture).
    uint32_t Rgb(int x, int y) const {
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
};

class FrameCollector : public qjdc::DesktopCaptureCallback {
public:
    void OnFrame(const qjdc::CaptureFrame& frame) override {
        std::lock_guard<std::mutex> guard(lock_);
        last_.format = frame.format;
        last_.width = frame.width;
        last_.height = frame.height;
        last_.stride = frame.strides[0];
        last_.pixels.resize(static_cast<size_t>(frame.width) * frame.height * 4);
        for (int row = 0; row < frame.height; ++row) {
            std::memcpy(&last_.pixels[static_cast<size_t>(row) * frame.width * 4],
                        frame.planes[0] + static_cast<size_t>(row) * frame.strides[0],
                        static_cast<size_t>(frame.width) * 4);
        }
        nullPlanesOk_ = nullPlanesOk_ && frame.planes[1] == nullptr && frame.planes[2] == nullptr &&
                        frame.strides[1] == 0 && frame.strides[2] == 0;
        times_.push_back(NowNs());
        ++count_;
        changed_.notify_all();
    }

    // Waits until `more` pictures arrived after this call; false on time-out.
    bool WaitForMore(int more, int timeoutMs) {
        std::unique_lock<std::mutex> guard(lock_);
        const int64_t target = count_ + more;
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return count_ >= target; });
    }

    CapturedPicture Last() {
        std::lock_guard<std::mutex> guard(lock_);
        return last_;
    }
    int64_t Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return count_;
    }
    std::vector<int64_t> Times() {
        std::lock_guard<std::mutex> guard(lock_);
        return times_;
    }
    bool NullPlanesOk() {
        std::lock_guard<std::mutex> guard(lock_);
        return nullPlanesOk_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    CapturedPicture last_;
    std::vector<int64_t> times_;
    int64_t count_ = 0;
    bool nullPlanesOk_ = true;
};

}  // namespace qjtest

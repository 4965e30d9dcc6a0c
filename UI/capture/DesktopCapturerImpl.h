// The paced capture thread that every concrete capturer inherits: CaptureOne is called
// once per interval, on a fixed grid of start times; a capture slower than the interval
// is followed by the next one at once.
#pragma once

#include <atomic>

#include "DesktopCapturer.h"
#include "ThreadUtil.h"

namespace qjdc {

class DesktopCapturerImpl : public DesktopCapturer {
public:
    ~DesktopCapturerImpl() override;

    void SetCallback(DesktopCaptureCallback* callback) override { callback_.store(callback); }
    int Start(const CaptureParams& params) override;
    void Stop() override;

protected:
    DesktopCapturerImpl() = default;
    // Grabs one picture and hands it to the callback; runs on the capture thread.
    virtual void CaptureOne() = 0;
    // Delivers a picture to the callback when one is set.
    void Deliver(const uint8_t* pixels, int stride, int width, int height);
    // fps values that give a usable interval.
    static bool ValidFps(int fps) { return fps > 0; }

    std::atomic<DesktopCaptureCallback*> callback_{nullptr};

private:
    static void ThreadEntry(void* self);
    void Run();

    ThreadHandle thread_ = 0;
    bool threadStarted_ = false;
    std::atomic<bool> running_{false};
    int intervalUs_ = 0;
};

}  // namespace qjdc

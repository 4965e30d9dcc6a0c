#include "DesktopCapturerImpl.h"

#include "TimeUtil.h"

namespace qjdc {

DesktopCapturerImpl::~DesktopCapturerImpl() { DesktopCapturerImpl::Stop(); }

int DesktopCapturerImpl::Start(const CaptureParams& params) {
    if (!ValidFps(params.fps)) return kSetupFailed;
    intervalUs_ = 1000000 / params.fps;
    running_.store(true);
    if (ThreadCreate(&thread_, &DesktopCapturerImpl::ThreadEntry, this) != 0) {
        running_.store(false);
        return kSetupFailed;
    }
    threadStarted_ = true;
    return kStarted;
}

void DesktopCapturerImpl::Stop() {
    if (!threadStarted_) return;
    running_.store(false);
    ThreadJoin(&thread_);
    threadStarted_ = false;
}

void DesktopCapturerImpl::Deliver(const uint8_t* pixels, int stride, int width, int height) {
    DesktopCaptureCallback* callback = callback_.load();
    if (!callback) return;
    CaptureFrame frame;
    frame.format = 1;
    frame.planes[0] = pixels;
    frame.strides[0] = stride;
    frame.width = width;
    frame.height = height;
    callback->OnFrame(frame);
}

void DesktopCapturerImpl::ThreadEntry(void* self) { static_cast<DesktopCapturerImpl*>(self)->Run(); }

void DesktopCapturerImpl::Run() {
    while (running_.load()) {
        const int64_t t0 = NowNs() / 1000;
        CaptureOne();
        const int64_t t1 = NowNs() / 1000;
        const int64_t rest = intervalUs_ - (t1 - t0);
        if (rest > 0) SleepMicroseconds(rest);
    }
}

}  // namespace qjdc

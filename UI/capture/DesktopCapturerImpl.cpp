#include "DesktopCapturerImpl.h"

#include <pthread.h>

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
    // Ticks fall on a fixed grid: a capture that starts late (a busy machine wakes the
    // thread late) shortens the wait before the next one instead of pushing every later
    // tick back, so the rate holds. A capture slower than the interval is followed by
    // the next one at once; one more than an interval behind starts a new grid rather
    // than catching up with a burst.
    // Named, so that a profile or top tells its cost from the other threads'.
    pthread_setname_np(pthread_self(), "qj-capture");
    int64_t due = NowNs() / 1000;
    while (running_.load()) {
        CaptureOne();
        due += intervalUs_;
        const int64_t now = NowNs() / 1000;
        if (due > now) {
            SleepMicroseconds(due - now);
        } else if (now - due > intervalUs_) {
            due = now;
        }
    }
}

}  // namespace qjdc

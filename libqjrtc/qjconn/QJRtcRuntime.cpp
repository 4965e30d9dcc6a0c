#include "QJRtcRuntime.h"

#include "GstMainLoopThread.h"
#include "GstWebrtcUtil.h"

#include <mutex>

namespace qjrtc {

struct QJRtcRuntime::Impl {
    std::mutex mutex;
    qjgst::GstMainLoopThread loop;
    bool ready = false;
};

QJRtcRuntime::QJRtcRuntime() : impl_(new Impl) {}

QJRtcRuntime& QJRtcRuntime::Instance() {
    // Never destroyed: connections the host never closed keep using the loop
    // until the process ends.
    static QJRtcRuntime* runtime = new QJRtcRuntime();
    return *runtime;
}

bool QJRtcRuntime::Ready() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->ready) impl_->ready = qjgst::EnsureGstInit() && impl_->loop.Start();
    return impl_->ready;
}

bool QJRtcRuntime::RunSync(std::function<void()> fn, int timeoutMs) {
    if (!Ready()) return false;
    return impl_->loop.RunSync(std::move(fn), timeoutMs);
}

}  // namespace qjrtc

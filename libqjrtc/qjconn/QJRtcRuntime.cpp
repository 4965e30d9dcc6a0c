#include "QJRtcRuntime.h"

#include "GstMainLoopThread.h"
#include "GstWebrtcUtil.h"

#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace qjrtc {

namespace {

// How long the end of the process waits for work still under way on the loop thread.
constexpr int kExitWaitMs = 60000;

}  // namespace

struct QJRtcRuntime::Impl {
    std::mutex mutex;
    qjgst::GstMainLoopThread loop;
    bool ready = false;
    // Work handed to the loop thread and not finished yet, including work whose caller
    // stopped waiting for it.
    std::mutex workMutex;
    std::condition_variable workDone;
    int working = 0;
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
    if (!impl_->ready) {
        impl_->ready = qjgst::EnsureGstInit() && impl_->loop.Start();
        if (impl_->ready) GuardProcessExit();
    }
    return impl_->ready;
}

void QJRtcRuntime::GuardProcessExit() {
    // A teardown that timed out still runs: webrtcbin's thread may be making a DTLS
    // key, and a process that ends meanwhile pulls OpenSSL from under it at exit. When
    // OpenSSL is not initialised yet, it is told to leave its clean-up out (the programs
    // do so first thing in main, as other parts use OpenSSL before this library); either
    // way the wait below is registered after OpenSSL's own exit handler, so it runs first.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    std::atexit([] { Instance().WaitForWork(kExitWaitMs); });
}

bool QJRtcRuntime::WaitForWork(int timeoutMs) {
    std::unique_lock<std::mutex> lock(impl_->workMutex);
    return impl_->workDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return impl_->working == 0; });
}

bool QJRtcRuntime::RunSync(std::function<void()> fn, int timeoutMs) {
    if (!Ready()) return false;
    if (impl_->loop.IsLoopThread()) {
        fn();
        return true;
    }
    // Counts the work until the last copy of it is gone: after it ran, or when the loop
    // dropped it unrun. The caller may stop waiting long before.
    struct Ticket {
        explicit Ticket(Impl* impl) : impl(impl) {
            std::lock_guard<std::mutex> lock(impl->workMutex);
            ++impl->working;
        }
        ~Ticket() {
            std::lock_guard<std::mutex> lock(impl->workMutex);
            if (--impl->working == 0) impl->workDone.notify_all();
        }
        Impl* impl;
    };
    auto ticket = std::make_shared<Ticket>(impl_);
    return impl_->loop.RunSync([fn = std::move(fn), ticket]() mutable {
        fn();
        ticket.reset();
    }, timeoutMs);
}

}  // namespace qjrtc

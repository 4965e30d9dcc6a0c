// Per-picture cost of a 1080p grab with each capturer and through each grab path of
// the X11 layer, the BGRA → I420 conversion that follows every capture, and the delivery
// interval at 20 pictures per second.
//   scripts/with-test-env build/bench-bin/capture_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "DesktopCaptureFactory.h"
#include "TimeUtil.h"
#include "X11Display.h"
#include "X11ScreenGrabber.h"
#include "libyuv/convert.h"

namespace {

// Counts pictures and lets the benchmark wait for the next one.
class Counter : public qjdc::DesktopCaptureCallback {
public:
    void OnFrame(const qjdc::CaptureFrame& frame) override {
        std::lock_guard<std::mutex> guard(lock_);
        ++count_;
        times_.push_back(NowNs());
        width_ = frame.width;
        changed_.notify_all();
    }
    bool WaitBeyond(int64_t count, int timeoutMs) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return count_ > count; });
    }
    int64_t count() {
        std::lock_guard<std::mutex> guard(lock_);
        return count_;
    }
    std::vector<int64_t> times() {
        std::lock_guard<std::mutex> guard(lock_);
        return times_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int64_t count_ = 0;
    int width_ = 0;
    std::vector<int64_t> times_;
};

// The capturer runs back to back (an interval far below a grab's cost); one iteration
// is the time from one delivered picture to the next.
void CapturerPerFrame(benchmark::State& state, int kind, int source) {
    auto capturer = qjdc::CreateDesktopCapturer(kind);
    Counter counter;
    capturer->SetCallback(&counter);
    qjdc::CaptureParams params;
    params.source = source;
    params.fps = 100000;
    params.captureCursor = true;
    if (capturer->Start(params) != 0) {
        state.SkipWithError("the capturer did not start (no X display?)");
        return;
    }
    counter.WaitBeyond(0, 5000);
    for (auto _ : state) {
        const int64_t before = counter.count();
        const int64_t t0 = NowNs();
        if (!counter.WaitBeyond(before, 5000)) {
            state.SkipWithError("no picture within 5 s");
            break;
        }
        state.SetIterationTime((NowNs() - t0) / 1e9);
    }
    capturer->Stop();
}

void BM_GdiCapturer1080p(benchmark::State& state) { CapturerPerFrame(state, 1, 0); }
void BM_DuplicationCapturer1080p(benchmark::State& state) { CapturerPerFrame(state, 2, 0); }
BENCHMARK(BM_GdiCapturer1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DuplicationCapturer1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The two grab paths of the X11 layer: shared memory (arg 1) and plain XGetImage (arg 0),
// which the rectangle capturer uses where MIT-SHM is missing.
void BM_X11Grab1080p(benchmark::State& state) {
    auto display = qjx11::X11Display::Open();
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    qjx11::X11ScreenGrabber grabber(*display);
    if (!grabber.Prepare({0, 0, 1920, 1080}, state.range(0) != 0)) {
        state.SkipWithError("cannot prepare a 1920x1080 grab");
        return;
    }
    for (auto _ : state) {
        if (!grabber.Grab()) {
            state.SkipWithError("grab failed");
            break;
        }
        benchmark::DoNotOptimize(grabber.data());
    }
}
BENCHMARK(BM_X11Grab1080p)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_BgraToI420_1080p(benchmark::State& state) {
    const int w = 1920, h = 1080;
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    std::vector<uint8_t> y(w * h), u(w / 2 * h / 2), v(w / 2 * h / 2);
    for (auto _ : state) {
        // libyuv's "ARGB" is B, G, R, A in memory: the capturers' BGRA.
        libyuv::ARGBToI420(bgra.data(), w * 4, y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_BgraToI420_1080p)->Unit(benchmark::kMillisecond);

// 100 intervals at 20 fps: the mean and its spread, as counters.
void BM_DeliveryInterval20fps(benchmark::State& state) {
    for (auto _ : state) {
        auto capturer = qjdc::CreateDesktopCapturer(1);
        Counter counter;
        capturer->SetCallback(&counter);
        qjdc::CaptureParams params;
        params.source = 0;
        params.fps = 20;
        if (capturer->Start(params) != 0) {
            state.SkipWithError("the capturer did not start (no X display?)");
            return;
        }
        counter.WaitBeyond(100, 20000);
        capturer->Stop();
        const auto times = counter.times();
        double sum = 0, sumSq = 0, worst = 0;
        for (int i = 1; i <= 100 && i < static_cast<int>(times.size()); ++i) {
            const double ms = (times[i] - times[i - 1]) / 1e6;
            sum += ms;
            sumSq += ms * ms;
            worst = std::max(worst, std::abs(ms - 50.0));
        }
        const double mean = sum / 100;
        state.counters["mean_ms"] = mean;
        state.counters["stddev_ms"] = std::sqrt(std::max(0.0, sumSq / 100 - mean * mean));
        state.counters["worst_deviation_ms"] = worst;
    }
}
BENCHMARK(BM_DeliveryInterval20fps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Per-picture cost of the push stream's video path at 1080p (screen grab, BGRA to I420,
// H.264) next to x264 alone on the same pictures, and the CPU used by a 20 fps 1080p
// push on loopback. Needs the test display: run under scripts/with-test-env.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "DesktopCaptureFactory.h"
#include "H264Encoder.h"
#include "LoopbackRelay.h"
#include "QJRtcApi.h"
#include "RTCStream.h"
#include "corelink.h"

#include <X11/Xlib.h>

namespace {

// Moving bars over the whole display, so the encoder sees changing pictures as it does
// with a scrolling document.
class MovingContent {
public:
    MovingContent() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        int screen = DefaultScreen(display_);
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, width_, height_, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
        thread_ = std::thread([this] { Run(); });
    }
    ~MovingContent() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    bool Ok() const { return display_ != nullptr; }

private:
    void Run() {
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        for (int step = 0; !stop_; ++step) {
            for (int bar = 0; bar < 32; ++bar) {
                XSetForeground(display_, gc, ((bar * 0x1F3A7Bu) ^ (step * 0x010101u)) & 0xFFFFFF);
                int y = (bar * height_ / 32 + step * 7) % height_;
                XFillRectangle(display_, window_, gc, (step * 13 + bar * 61) % width_ / 2, y, width_ / 2, height_ / 32);
            }
            XSync(display_, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XFreeGC(display_, gc);
    }
    Display* display_ = nullptr;
    Window window_ = 0;
    int width_ = 0, height_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Counts the pictures the stream has finished and keeps copies of the first ones.
class Counter : public RtcStreamCallback {
public:
    void OnOffer(std::string sdp) override {
        std::lock_guard<std::mutex> guard(lock);
        offer = sdp;
        changed.notify_all();
    }
    void OnConnected() override {
        std::lock_guard<std::mutex> guard(lock);
        connected = true;
        changed.notify_all();
    }
    void OnDisconnected() override {}
    void OnVideoFrame(const I420Frame& frame) override {
        std::lock_guard<std::mutex> guard(lock);
        if (kept.size() < 40) {
            std::vector<uint8_t> copy(static_cast<size_t>(frame.width) * frame.height * 3 / 2);
            for (int r = 0; r < frame.height; ++r) std::memcpy(&copy[r * frame.width], frame.y + r * frame.strideY, frame.width);
            uint8_t* u = copy.data() + frame.width * frame.height;
            uint8_t* v = u + (frame.width / 2) * (frame.height / 2);
            for (int r = 0; r < frame.height / 2; ++r) {
                std::memcpy(u + r * (frame.width / 2), frame.u + r * frame.strideU, frame.width / 2);
                std::memcpy(v + r * (frame.width / 2), frame.v + r * frame.strideV, frame.width / 2);
            }
            kept.push_back(std::move(copy));
            width = frame.width;
            height = frame.height;
        }
        ++pictures;
        changed.notify_all();
    }
    void OnAudio(const float* const*, int) override {}

    std::mutex lock;
    std::condition_variable changed;
    std::string offer;
    bool connected = false;
    long pictures = 0;
    std::vector<std::vector<uint8_t>> kept;
    int width = 0, height = 0;
};

Counter* g_counter = nullptr;

// The push stream's picture path, paced as fast as the capture thread can go: every
// iteration is one grab, one conversion and one encode of a 1080p picture.
void BM_PushPicture_GrabConvertEncode(benchmark::State& state) {
    MovingContent content;
    if (!content.Ok()) {
        state.SkipWithError("no display: run under scripts/with-test-env");
        return;
    }
    static Counter counter;
    g_counter = &counter;
    RTCStream stream(4000, false, &counter);
    char text[] = "bench";
    RTCStream::OnRtcStatus(1, QJRTC_PUSH_CONNECTED, text, &stream);
    // Capture pacing of 1000 per second: the capture thread runs back to back.
    std::unique_ptr<qjdc::DesktopCapturer> capturer = qjdc::CreateDesktopCapturer(0);
    capturer->SetCallback(&stream);
    qjdc::CaptureParams params;
    params.source = -1;
    params.format = 1;
    params.fps = 1000;
    params.captureCursor = false;
    capturer->Start(params);
    for (auto _ : state) {
        std::unique_lock<std::mutex> guard(counter.lock);
        long seen = counter.pictures;
        counter.changed.wait(guard, [&] { return counter.pictures > seen; });
    }
    capturer.reset();
    state.counters["width"] = counter.width;
    state.counters["height"] = counter.height;
}
BENCHMARK(BM_PushPicture_GrabConvertEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// x264 alone, with the push stream's parameters, on the pictures the run above grabbed.
void BM_X264Alone(benchmark::State& state) {
    if (!g_counter || g_counter->kept.empty()) {
        state.SkipWithError("needs the grab run first");
        return;
    }
    const int w = g_counter->width, h = g_counter->height;
    H264Encoder encoder;
    encoder.Open(w, h, 4000, 20);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2);
    size_t index = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& picture = g_counter->kept[index++ % g_counter->kept.size()];
        const uint8_t* y = picture.data();
        const uint8_t* u = y + w * h;
        const uint8_t* v = u + (w / 2) * (h / 2);
        benchmark::DoNotOptimize(encoder.Encode(y, w, u, w / 2, v, w / 2, out.data(), static_cast<int>(out.size())));
    }
}
BENCHMARK(BM_X264Alone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

double ProcessCpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A whole 20 fps push of the 1080p display (with system sound) into a loopback relay
// stand-in in this process: CPU per wall second, in percent of one core. The relay's
// receiving side is included in the figure.
void BM_Push1080p20fps_ProcessCpu(benchmark::State& state) {
    MovingContent content;
    if (!content.Ok()) {
        state.SkipWithError("no display: run under scripts/with-test-env");
        return;
    }
    qjtest::LoopbackRelay relay;
    relay.Start();
    Counter counter;
    RTCStream stream(4000, true, &counter);
    stream.SetAudioSource(2);
    ShareSource whole;
    whole.id = -1;
    whole.captureCursor = false;
    stream.SetVideoSource(whole);
    {
        std::unique_lock<std::mutex> guard(counter.lock);
        counter.changed.wait_for(guard, std::chrono::seconds(10), [&] { return !counter.offer.empty(); });
    }
    std::string answerEnvelope, answerType, answer;
    relay.AnswerPush(qjtest::LoopbackRelay::WrapEnvelope("offer", counter.offer), &answerEnvelope);
    qjtest::LoopbackRelay::UnwrapEnvelope(answerEnvelope, &answerType, &answer);
    stream.SetRemoteAnswer(answer);
    {
        std::unique_lock<std::mutex> guard(counter.lock);
        if (!counter.changed.wait_for(guard, std::chrono::seconds(15), [&] { return counter.connected; })) {
            state.SkipWithError("the push did not connect");
            return;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto _ : state) {
        long pictures0 = counter.pictures;
        double cpu0 = ProcessCpuSeconds();
        auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        state.counters["cpu_percent_of_one_core"] = 100.0 * (ProcessCpuSeconds() - cpu0) / wall;
        state.counters["pictures_per_second"] = (counter.pictures - pictures0) / wall;
    }
}
BENCHMARK(BM_Push1080p20fps_ProcessCpu)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    bg::InitBridge(0, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

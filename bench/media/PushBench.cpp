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
#include "QJRtcApi.h"
#include "RTCStream.h"
#include "corelink.h"
// Last: it brings Xlib, whose macros would clash with the headers above.
#include "PushFixture.h"

namespace {

using pushbench::MovingContent;

// The first pictures the stream finished, kept for x264 alone.
struct Kept {
    std::vector<std::vector<uint8_t>> pictures;
    int width = 0, height = 0;
};

// Copies a picture while fewer than 40 are kept.
void Keep(Kept* kept, const I420Frame& frame) {
    if (kept->pictures.size() >= 40) return;
    std::vector<uint8_t> copy(static_cast<size_t>(frame.width) * frame.height * 3 / 2);
    for (int r = 0; r < frame.height; ++r) std::memcpy(&copy[r * frame.width], frame.y + r * frame.strideY, frame.width);
    uint8_t* u = copy.data() + frame.width * frame.height;
    uint8_t* v = u + (frame.width / 2) * (frame.height / 2);
    for (int r = 0; r < frame.height / 2; ++r) {
        std::memcpy(u + r * (frame.width / 2), frame.u + r * frame.strideU, frame.width / 2);
        std::memcpy(v + r * (frame.width / 2), frame.v + r * frame.strideV, frame.width / 2);
    }
    kept->pictures.push_back(std::move(copy));
    kept->width = frame.width;
    kept->height = frame.height;
}

Kept g_kept;

// The push stream's picture path, paced as fast as the capture thread can go: every
// iteration is one grab, one conversion and one encode of a 1080p picture.
void BM_PushPicture_GrabConvertEncode(benchmark::State& state) {
    MovingContent content;
    if (!content.Ok()) {
        state.SkipWithError("no display: run under scripts/with-test-env");
        return;
    }
    static pushbench::StreamOwner counter;
    counter.onPicture = [](const I420Frame& frame) { Keep(&g_kept, frame); };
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
    if (g_kept.pictures.empty()) {
        state.SkipWithError("needs the grab run first");
        return;
    }
    const int w = g_kept.width, h = g_kept.height;
    H264Encoder encoder;
    encoder.Open(w, h, 4000, 20);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2);
    size_t index = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& picture = g_kept.pictures[index++ % g_kept.pictures.size()];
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
    pushbench::StreamOwner counter;
    RTCStream stream(4000, true, &counter);
    stream.SetAudioSource(2);
    ShareSource whole;
    whole.id = -1;
    whole.captureCursor = false;
    const std::string failed = pushbench::ConnectPush(stream, counter, relay, whole);
    if (!failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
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

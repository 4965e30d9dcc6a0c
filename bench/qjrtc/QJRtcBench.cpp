// Run with QJ_LOOPBACK_ONLY=1 (everything stays on 127.0.0.1).
//  OfferToConnected: from QJRtcInit2 to the 201 report, per new push connection.
//  Push1080p20fps: 20 fps 1920x1080 H.264 (pre-encoded) + 50 Opus-sized packets per
//  second written in real time; counters give the process CPU per second of media,
//  which includes the loopback receiver of the same process.
#include "H264TestEncoder.h"
#include "LoopbackRelay.h"
#include "RtcTestPeers.h"

#include <QJRtcApi.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace qjtest;

namespace {

double ProcessCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void EnsureLoopback() { setenv("QJ_LOOPBACK_ONLY", "1", 0); }

// Starts the relay and opens a push connection (video and audio) through it; the
// connection's id once it reports connected, or 0 with the run marked as failed.
// opening, when given, gets the moment the opening call began.
int OpenConnectedPush(benchmark::State& state, LoopbackRelay& relay, SwapContext& ctx, StatusRecorder& status,
                      std::chrono::steady_clock::time_point* opening = nullptr) {
    if (!relay.Start()) {
        state.SkipWithError("relay did not start");
        return 0;
    }
    ctx.relay = &relay;
    if (opening) *opening = std::chrono::steady_clock::now();
    int id = QJRtcInit2(&RelaySwap, 1, 1, &ctx);
    if (id <= 0 || !status.WaitFor(201, id, 15000)) {
        state.SkipWithError("push did not connect");
        return 0;
    }
    return id;
}

void OfferToConnected(benchmark::State& state) {
    EnsureLoopback();
    StatusRecorder& status = StatusRecorder::New();
    status.Register();
    for (auto _ : state) {
        LoopbackRelay relay;
        SwapContext ctx;
        std::chrono::steady_clock::time_point start;
        int id = OpenConnectedPush(state, relay, ctx, status, &start);
        if (!id) return;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        QJRtcUninit(id);
    }
}
BENCHMARK(OfferToConnected)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

void Push1080p20fps(benchmark::State& state) {
    EnsureLoopback();
    constexpr int kFps = 20, kSeconds = 3;
    H264TestEncoder encoder(1920, 1080, kFps);
    std::vector<std::string> frames;
    for (int i = 0; i < kFps * kSeconds; ++i) frames.push_back(encoder.Next());
    std::string opus(160, '\x55');  // the size of a 64 kbit/s 20 ms packet

    StatusRecorder& status = StatusRecorder::New();
    status.Register();
    LoopbackRelay relay;
    SwapContext ctx;
    int id = OpenConnectedPush(state, relay, ctx, status);
    if (!id) return;
    double cpu = 0, wall = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        double cpu0 = ProcessCpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        for (int tick = 0, frame = 0; tick < kSeconds * 50; ++tick) {
            QJWriteAudio(id, opus.data(), static_cast<int>(opus.size()), 20000);
            if (tick * 2 >= frame * 5 && frame < static_cast<int>(frames.size())) {
                QJWriteVideo(id, frames[frame].data(), static_cast<int>(frames[frame].size()), 50000);
                bytes += frames[frame].size();
                ++frame;
            }
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(20 * (tick + 1)));
        }
        cpu += ProcessCpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["video_kbit_per_s"] = bytes * 8 / 1000.0 / wall;
    QJRtcUninit(id);
}
BENCHMARK(Push1080p20fps)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

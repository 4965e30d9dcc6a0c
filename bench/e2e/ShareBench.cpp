// The whole road at 1080p 20 fps on loopback, with 1 and 10 viewers: CPU of the host
// and of the relay, join-to-first-picture, a late joiner's first picture, and the
// glass-to-glass delay read from a time code drawn on the host's screen. Run under
// scripts/with-test-env; every figure is a counter of the one iteration.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProbeProcess.h"
#include "ProcessStats.h"
#include "ScreenPattern.h"

using e2e::ProbeProcess;

namespace {

std::string Program(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

constexpr int kSteadySeconds = 5;

std::unique_ptr<ProbeProcess> StartViewer(int port, const std::string& name, int seconds) {
    auto viewer = std::make_unique<ProbeProcess>();
    viewer->Start({Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port", std::to_string(port), "--name", name,
                   "--seconds", std::to_string(seconds), "--timecode"});
    return viewer;
}

double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_ShareAt1080p(benchmark::State& state) {
    const int viewerCount = static_cast<int>(state.range(0));
    if (!getenv("DISPLAY")) {
        state.SkipWithError("needs the test display (scripts/with-test-env)");
        return;
    }
    for (const char* program : {"qj-host-probe", "qj-viewer-probe", "relaycast_win"})
        if (!QFileInfo(QString::fromStdString(Program(program))).isExecutable()) {
            state.SkipWithError((std::string(program) + " is not built").c_str());
            return;
        }
    for (auto _ : state) {
        e2e::ScreenPattern pattern(0, 0, 1920, 1080, true);
        if (!pattern.Start()) {
            state.SkipWithError("cannot draw on the display");
            return;
        }
        ProbeProcess host;
        // Every viewer comes from 127.0.0.1, as a class behind one router does.
        host.Start({Program("qj-host-probe"), "--name", "bench", "--source", "desktop", "--bitrate", "4000000",
                    "--max-viewers", std::to_string(viewerCount + 1)});
        std::string port;
        if (!host.WaitLinePrefix("port=", &port, 30000)) {
            state.SkipWithError("the host did not start");
            return;
        }
        const int relayPid = host.WaitEvent("started", 5000).value("relay_pid").toInt();
        const int seconds = kSteadySeconds + 3 * viewerCount + 10;
        std::vector<std::unique_ptr<ProbeProcess>> viewers;
        for (int i = 0; i < viewerCount; ++i) {
            viewers.push_back(StartViewer(std::atoi(port.c_str()), "bench" + std::to_string(i), seconds));
            viewers.back()->WaitEvent("joined", 30000);
        }
        // Steady state: everybody plays.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const e2e::ProcessStats hostBefore = e2e::ProcessStats::Of(host.Pid());
        const e2e::ProcessStats relayBefore = e2e::ProcessStats::Of(relayPid);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kSteadySeconds));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const e2e::ProcessStats hostAfter = e2e::ProcessStats::Of(host.Pid());
        const e2e::ProcessStats relayAfter = e2e::ProcessStats::Of(relayPid);

        // One more viewer joins a running share: its first picture needs a key frame now.
        auto late = StartViewer(std::atoi(port.c_str()), "late", 4);
        const QJsonObject lateJoined = late->WaitEvent("joined", 30000);
        const QJsonObject lateSummary = late->WaitEvent("summary", 30000);

        std::vector<double> firstPicture, delayP50, delayP95;
        for (auto& viewer : viewers) {
            viewer->Signal(SIGTERM);
            const QJsonObject summary = viewer->WaitEvent("summary", 30000);
            if (summary.value("first_picture_ms").toInt(-1) >= 0)
                firstPicture.push_back(summary.value("first_picture_ms").toDouble());
            if (summary.value("delay_samples").toInt() > 0) {
                delayP50.push_back(summary.value("delay_ms_p50").toDouble());
                delayP95.push_back(summary.value("delay_ms_p95").toDouble());
            }
        }
        host.CloseInput();
        host.Wait(20000);

        state.counters["host_cpu_pct"] = 100.0 * (hostAfter.cpuSeconds - hostBefore.cpuSeconds) / elapsed;
        state.counters["relay_cpu_pct"] = 100.0 * (relayAfter.cpuSeconds - relayBefore.cpuSeconds) / elapsed;
        // From opening the socket. The picture does not wait for the join's one-second
        // admission wait: "admitted to first picture" is negative when it came first.
        state.counters["join_to_first_picture_ms"] = Median(firstPicture);
        state.counters["late_join_to_first_picture_ms"] = lateSummary.value("first_picture_ms").toDouble(-1);
        state.counters["late_admitted_to_first_picture_ms"] =
            lateSummary.value("first_picture_ms").toDouble(-1) - lateJoined.value("ms").toDouble(0);
        state.counters["glass_to_glass_p50_ms"] = Median(delayP50);
        state.counters["glass_to_glass_p95_ms"] = Median(delayP95);
        state.counters["viewers_with_pictures"] = static_cast<double>(firstPicture.size());
    }
}

BENCHMARK(BM_ShareAt1080p)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

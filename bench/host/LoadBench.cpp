// load_bench: a busy 1080p share on a machine whose every core is wanted by more than
// one program. qj-host-probe shares the whole test display while it scrolls a detailed
// picture (every part of it changes in every picture), with twice as many busy processes
// as cores running at normal priority; one qj-viewer-probe plays it. Printed per run:
// the pictures the viewer got in each second after its first (the goal: at least 19.5
// in every one), their lowest and median, and the load average.
// Run: scripts/with-test-env build/bench-bin/load_bench [--runs N] [--seconds S]
//      [--factor F] (F busy processes per core, default 2; 0 for none)
// (QJ_BENCH_HOST_DIR=DIR: the host programs of another build)
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HostBench.h"
#include "ProbeProcess.h"
#include "ScreenContent.h"

using e2e::ProbeProcess;
using hostbench::HostProgram;
using hostbench::Program;

namespace {

bool Run(int seconds, int factor, std::vector<double>* perSecond) {
    e2e::ScreenContent content(0, 0, 1920, 1080, e2e::ScreenContent::Motion::kBusy);
    if (!content.Start()) return false;
    ProbeProcess host;
    host.Start({HostProgram("qj-host-probe"), "--name", "load-bench", "--source", "desktop"});
    std::string port;
    if (!host.WaitLinePrefix("port=", &port, 30000)) return false;
    hostbench::BusyLoops loops(factor * hostbench::Cores());
    // The loops have taken the cores before anything is counted.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ProbeProcess viewer;
    viewer.Start({Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port", port, "--name", "load",
                  "--seconds", std::to_string(seconds + 2)});
    const QJsonObject summary = viewer.WaitEvent("summary", (seconds + 120) * 1000);
    host.CloseInput();
    host.Wait(20000);
    const QJsonArray secondSlots = summary.value("pictures_per_second").toArray();
    // The first second holds the catch-up to the live picture, the last collects what is
    // left of a second.
    for (int i = 1; i + 1 < secondSlots.size(); ++i) perSecond->push_back(secondSlots[i].toDouble());
    return !perSecond->empty();
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 3, seconds = 20, factor = 2;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(5, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--factor") == 0 && i + 1 < argc)
            factor = std::max(0, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: load_bench [--runs N] [--seconds S] [--factor F]\n");
            return 1;
        }
    }
    if (!getenv("DISPLAY")) {
        std::fprintf(stderr, "load_bench: needs the test display (scripts/with-test-env)\n");
        return 1;
    }
    std::printf("busy 1080p share, one viewer, %d busy processes on %d cores, %d s per run; load at the start %s\n",
                factor * hostbench::Cores(), hostbench::Cores(), seconds, hostbench::LoadAverage().c_str());
    std::vector<double> lows, medians;
    for (int run = 1; run <= runs; ++run) {
        std::vector<double> perSecond;
        if (!Run(seconds, factor, &perSecond)) {
            std::printf("run %d failed\n", run);
            continue;
        }
        std::printf("run %d (load %s): pictures per second:", run, hostbench::LoadAverage().c_str());
        for (double n : perSecond) std::printf(" %.0f", n);
        const double low = *std::min_element(perSecond.begin(), perSecond.end());
        const double median = hostbench::Median(perSecond);
        std::printf("; lowest %.0f, median %.1f\n", low, median);
        lows.push_back(low);
        medians.push_back(median);
    }
    std::printf("medians of %zu run(s): lowest second %.1f, median second %.1f (goal >= 19.5 in every second)\n",
                lows.size(), hostbench::Median(lows), hostbench::Median(medians));
    std::printf("load at the end %s\n", hostbench::LoadAverage().c_str());
    return lows.empty() ? 1 : 0;
}

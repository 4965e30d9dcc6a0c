// switch_bench: a change of the shared source as a class meets it, with the real
// programs on loopback: qj-host-probe sharing an area of the 1080p test display at
// 2 Mbit/s (with relaycast_win and filehost_win), qj-viewer-probe watching, moving bars
// over the whole display. The probe's change_source is the teacher's click on 共享 in
// the chooser (the host's ChangeSource, as the program calls it). Alternating between
// the area and the whole display, each switch times:
//   - told: the viewer hears that the source is changing ("正在切换共享内容…");
//   - streaming: the host's new source has its first picture at the relay;
//   - picture: the viewer decodes its first picture of the new size.
// Printed per switch and as medians and worst, idle and with 8 busy loops (the load
// average beside them). The host's stderr holds its own account of each switch's steps
// ("[RTCStream] source changed ...").
// Run: scripts/with-test-env build/bench-bin/switch_bench [--switches N] [--busy N]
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
#include "ScreenPattern.h"

using e2e::ProbeProcess;
using hostbench::HostProgram;
using hostbench::Median;
using hostbench::Program;

namespace {

constexpr int kAreaW = 800, kAreaH = 600;
constexpr int kTimeoutMs = 30000;

int64_t MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct Figures {
    std::vector<double> told, streaming, picture;
};

double Worst(const std::vector<double>& v) {
    double worst = -1;
    for (double x : v) worst = std::max(worst, x);
    return worst;
}

bool Run(int switches, int busyCount, Figures* f) {
    e2e::ScreenPattern bars(0, 0, 1920, 1080, true);
    if (!bars.Start()) {
        std::fprintf(stderr, "switch_bench: no moving content (run under scripts/with-test-env)\n");
        return false;
    }
    const std::string area = "rect:64,48," + std::to_string(kAreaW) + "," + std::to_string(kAreaH);
    ProbeProcess host;
    host.Start({HostProgram("qj-host-probe"), "--name", "switch-bench", "--source", area, "--bitrate", "2000000",
                "--max-viewers", "5"});
    std::string port;
    if (!host.WaitLinePrefix("port=", &port, kTimeoutMs) || host.WaitEvent("started", 10000).isEmpty()) {
        std::fprintf(stderr, "switch_bench: the host did not start\n");
        return false;
    }
    ProbeProcess viewer;
    viewer.Start({Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port", port, "--name", "pupil", "--seconds",
                  "600"});
    if (viewer.WaitEvent("first_picture", kTimeoutMs).isEmpty()) {
        std::fprintf(stderr, "switch_bench: the viewer got no picture\n");
        return false;
    }
    // The load comes once the class is in, as it does in a lesson.
    qjtest::BusyLoops busy(busyCount);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (int i = 0; i < switches; ++i) {
        const bool whole = i % 2 == 0;
        const int width = whole ? 1920 : kAreaW, height = whole ? 1080 : kAreaH;
        const size_t hostFrom = host.Events().size(), viewerFrom = viewer.Events().size();
        const int64_t clicked = MonotonicMs();
        host.Command({{"cmd", "change_source"}, {"source", whole ? "desktop" : QString::fromStdString(area)}});
        const auto at = [clicked](const QJsonObject& e) {
            return e.isEmpty() ? -1.0 : double(e.value("monotonic_ms").toVariant().toLongLong() - clicked);
        };
        const double told = at(viewer.WaitEvent(
            [](const QJsonObject& e) {
                return e.value("event") == QLatin1String("source_changing") && e.value("changing").toBool();
            },
            kTimeoutMs, viewerFrom));
        const double picture = at(viewer.WaitEvent(
            [&](const QJsonObject& e) {
                return e.value("event") == QLatin1String("picture_size") && e.value("width").toInt() == width &&
                       e.value("height").toInt() == height;
            },
            kTimeoutMs, viewerFrom));
        const double streaming = at(host.WaitEvent("source_streaming", kTimeoutMs, hostFrom));
        std::printf("  busy %d, switch %d to %dx%d: told %.0f ms, streaming %.0f ms, picture %.0f ms (load %s)\n",
                    busyCount, i + 1, width, height, told, streaming, picture, hostbench::LoadAverage().c_str());
        std::fflush(stdout);
        f->told.push_back(told);
        f->streaming.push_back(streaming);
        f->picture.push_back(picture);
        // The new source settles before the next switch.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    viewer.Signal(SIGTERM);
    // What the viewer's link went through meanwhile: a key frame lost in part costs a
    // resend or a new key frame.
    const QJsonObject summary = viewer.WaitEvent("summary", kTimeoutMs);
    std::printf("  busy %d: the viewer lost %lld packets, sent %lld NACKs and %lld key-frame requests\n", busyCount,
                summary.value("video").toObject().value("lost_packets").toVariant().toLongLong(),
                summary.value("video").toObject().value("nacks_sent").toVariant().toLongLong(),
                summary.value("video").toObject().value("key_frame_requests_sent").toVariant().toLongLong());
    viewer.Wait(10000);
    host.CloseInput();
    host.Wait(20000);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int switches = 6;
    std::vector<int> loads = {0, 8};
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--switches")) switches = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--busy")) loads = {std::max(0, std::atoi(argv[++i]))};
    }
    int failed = 0;
    for (int busy : loads) {
        Figures f;
        if (!Run(switches, busy, &f)) {
            ++failed;
            continue;
        }
        std::printf("busy loops %d: click to told %.0f ms (worst %.0f), to streaming %.0f ms (worst %.0f), to the "
                    "viewer's new picture %.0f ms (worst %.0f)\n",
                    busy, Median(f.told), Worst(f.told), Median(f.streaming), Worst(f.streaming), Median(f.picture),
                    Worst(f.picture));
    }
    return failed ? 1 : 0;
}

// join_leave_bench: what viewers that come and go leave behind in the host. The real
// programs on loopback: qj-host-probe sharing a busy part of the test display (with its
// relay and file server), and qj-viewer-probe joining, showing pictures and leaving,
// a few at a time, over and over. After a warm-up (the first joins fill the allocators'
// pools and caches for good), the resident memory of the host and of its relay is read
// with nobody connected, then after every 50 joins and leaves, again with nobody
// connected. Printed: the memory at each point and the change per join and leave; the
// goal is the host back within 1 MB of where it started.
// Run: scripts/with-test-env build/bench-bin/join_leave_bench [--joins N] [--together K]
// (QJ_BENCH_HOST_DIR=DIR: the host programs of another build)
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostBench.h"
#include "ProbeProcess.h"
#include "ProcessStats.h"
#include "ScreenContent.h"

using e2e::ProbeProcess;

namespace {

constexpr int kWarmUpJoins = 20;

// K viewers join together, each leaves once it has shown pictures for a second; true
// when every one of them saw a picture.
bool JoinAndLeave(const std::string& port, int together, int* serial) {
    std::vector<std::unique_ptr<ProbeProcess>> viewers;
    for (int i = 0; i < together; ++i) {
        auto viewer = std::make_unique<ProbeProcess>();
        viewer->Start({hostbench::Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port", port, "--name",
                       "Pupil " + std::to_string((*serial)++), "--seconds", "2"});
        viewers.push_back(std::move(viewer));
    }
    bool all = true;
    for (auto& viewer : viewers) {
        all = !viewer->WaitEvent("first_picture", 30000).isEmpty() && all;
        viewer->WaitEvent("summary", 30000);
        viewer->Wait(10000);
    }
    return all;
}

// The host's resident memory once nobody is connected and it has settled: read until two
// readings a second apart agree within 64 kB (at most 15 s).
long SettledRssKb(pid_t pid) {
    long last = e2e::ProcessStats::Of(pid).rssKb;
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long now = e2e::ProcessStats::Of(pid).rssKb;
        if (std::labs(now - last) <= 64) return now;
        last = now;
    }
    return last;
}

}  // namespace

int main(int argc, char** argv) {
    int joins = 200, together = 4;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--joins") == 0 && i + 1 < argc) joins = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--together") == 0 && i + 1 < argc) together = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: join_leave_bench [--joins N] [--together K]\n");
            return 1;
        }
    }
    e2e::ScreenContent content(100, 100, 640, 360, e2e::ScreenContent::Motion::kBusy);
    if (!content.Start()) {
        std::fprintf(stderr, "join_leave_bench: cannot draw on the display\n");
        return 2;
    }
    ProbeProcess host;
    host.Start({hostbench::HostProgram("qj-host-probe"), "--name", "join-leave", "--source", "rect:100,100,640,360",
                "--max-viewers", std::to_string(together + 2)});
    std::string port;
    if (!host.WaitLinePrefix("port=", &port, 30000)) {
        std::fprintf(stderr, "join_leave_bench: the host did not start\n");
        return 2;
    }
    const QJsonObject started = host.WaitEvent("started", 5000);
    const pid_t relay = static_cast<pid_t>(started.value("relay_pid").toInt());
    std::printf("join_leave_bench: %d joins and leaves, %d at a time, load %s\n", joins, together,
                hostbench::LoadAverage().c_str());
    int serial = 0, failed = 0;
    std::printf("%8s %12s %12s\n", "joins", "host MB", "relay MB");
    std::printf("%8s %12.2f %12.2f   (before any join)\n", "-", SettledRssKb(host.Pid()) / 1024.0,
                SettledRssKb(relay) / 1024.0);
    for (int done = 0; done < kWarmUpJoins; done += together) failed += JoinAndLeave(port, together, &serial) ? 0 : 1;
    const long hostStart = SettledRssKb(host.Pid());
    const long relayStart = SettledRssKb(relay);
    std::printf("%8d %12.2f %12.2f   (after %d to warm up)\n", 0, hostStart / 1024.0, relayStart / 1024.0,
                kWarmUpJoins);
    long hostEnd = hostStart, relayEnd = relayStart;
    for (int done = 0; done < joins;) {
        for (int step = 0; step < 50 && done < joins; step += together, done += together) {
            failed += JoinAndLeave(port, together, &serial) ? 0 : 1;
            host.Poll(0);
        }
        hostEnd = SettledRssKb(host.Pid());
        relayEnd = SettledRssKb(relay);
        std::printf("%8d %12.2f %12.2f\n", done, hostEnd / 1024.0, relayEnd / 1024.0);
        std::fflush(stdout);
    }
    std::printf("\nhost:  %+.2f MB over %d joins and leaves (%+.1f kB each); goal: within 1 MB\n",
                (hostEnd - hostStart) / 1024.0, joins, double(hostEnd - hostStart) / joins);
    std::printf("relay: %+.2f MB (%+.1f kB each)\n", (relayEnd - relayStart) / 1024.0,
                double(relayEnd - relayStart) / joins);
    if (failed > 0) std::printf("%d group(s) of viewers saw no picture\n", failed);
    host.Signal(SIGTERM);
    host.Wait(15000);
    return 0;
}

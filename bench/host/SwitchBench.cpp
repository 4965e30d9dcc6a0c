// switch_bench: a change of the shared source as a class meets it, with the real
// programs on loopback, moving bars on the shared part of the 1080p test display, and
// qj-viewer-probe watching. Alternating between an area (800x600) and the whole display,
// idle and with 8 busy loops (the load average beside each figure). Two ways:
//   - by command (default): qj-host-probe shares at 2 Mbit/s (with relaycast_win and
//     filehost_win); its change_source is what the teacher's click on 共享 in the
//     chooser ends in (the host's ChangeSource). Per switch: told (the viewer hears that
//     the source is changing, "正在切换共享内容…"), streaming (the new source's first
//     picture at the relay), picture (the viewer decodes its first picture of the new
//     size). The host's stderr holds its own account of each switch's steps
//     ("[RTCStream] source changed ...").
//   - by X input (--gui): the real QJScreenShare on a desktop of the bench's own (in a
//     network of its own when run as root), the teacher's clicks given by xdotool:
//     切换共享 opens the chooser, the kind is chosen, and the click on 共享 starts the
//     clock. Per switch, from that click: the program's handler ran (X input, xdotool's
//     start included), the chooser's choice was taken up, the change was handed to the
//     host thread, the chooser's preview stopped, the host thread took the change up,
//     the push stream began it (after the last source's capture stopped), its first
//     picture was written to the relay, the viewer was told, the viewer's new picture. The program's own account is its log's
//     "[switch]" lines.
// Run: scripts/with-test-env build/bench-bin/switch_bench [--gui] [--switches N] [--busy N]
#include <QCoreApplication>
#include <QJsonObject>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostBench.h"
#include "ProbeProcess.h"
#include "ProgramOnDesktop.h"
// Last: these bring Xlib, whose macros would clash with the headers above.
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

// ---- by X input ----

// The steps of one switch from the click on 共享, in ms (-1: not seen).
const char* const kSteps[] = {"X input",          "choice taken up",     "handed to the host", "preview stopped",
                              "host took it up",  "push stream began",   "first picture out",  "viewer told",
                              "viewer's picture"};
constexpr int kStepCount = sizeof kSteps / sizeof *kSteps;

struct StepFigures {
    std::vector<double> steps[kStepCount];
};

// The program's "[switch]" lines written since *offset, as figures from the click
// (clicked: the bench's monotonic ms when xdotool was asked to click). Its lines come in
// any order (the host thread's may come before the GUI thread's).
struct ProgramAccount {
    long long pressedMs = -1;  // the program's monotonic ms of its click handler
    double taken = -1, stopped = -1, handed = -1, hostTook = -1, began = -1, written = -1;
    void Read(const std::string& log, std::streamoff* offset) {
        std::ifstream in(log);
        in.seekg(*offset);
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line still being written
            *offset = in.tellg();
            if (line.rfind("[switch]", 0) != 0 && line.find("source changed") == std::string::npos) continue;
            std::printf("    %s\n", line.c_str());
            // Read without the program's word for sharing: the formats stay plain ASCII,
            // whatever the locale makes of other bytes.
            for (size_t at; (at = line.find("共享")) != std::string::npos;) line.replace(at, std::strlen("共享"), "SHARE");
            double a = 0, b = 0, c = 0;
            long long pressed = 0;
            if (std::sscanf(line.c_str(),
                            "[switch] SHARE pressed at %lld ms: the choice was taken up %lf ms after, the change "
                            "handed to the host %lf ms after, the preview stopped %lf ms after",
                            &pressed, &a, &b, &c) == 4) {
                pressedMs = pressed;
                taken = a;
                handed = b;
                stopped = c;
            } else if (std::sscanf(line.c_str(), "[switch] the host thread took the change up %lf ms", &a) == 1) {
                hostTook = a;
            } else if (std::sscanf(line.c_str(),
                                   "[switch] the push stream began the change %lf ms after SHARE (the last source's "
                                   "capture stopped in %*f ms), its first picture was written %lf ms after",
                                   &a, &b) == 2) {
                began = a;
                written = b;
            }
        }
    }
    bool Complete() const { return pressedMs >= 0 && hostTook >= 0 && written >= 0; }
    void Fill(int64_t clicked, double* at) const {
        if (pressedMs < 0) return;
        const double input = double(pressedMs - clicked);
        const double relative[] = {0, taken, handed, stopped, hostTook, began, written};
        for (int i = 0; i < 7; ++i) at[i] = relative[i] < 0 ? -1 : input + relative[i];
    }
};

// The share's port: the program's listening TCP port among the share ports.
int SharePort(pid_t pid) {
    FILE* ss = popen("ss -Hltnp 2>/dev/null", "r");
    if (!ss) return 0;
    char line[1024];
    int port = 0;
    const std::string owner = "pid=" + std::to_string(pid) + ",";
    while (!port && std::fgets(line, sizeof line, ss)) {
        if (!std::strstr(line, owner.c_str())) continue;
        std::istringstream fields(line);
        std::string state, recv, send, local;
        fields >> state >> recv >> send >> local;
        const int p = std::atoi(local.substr(local.rfind(':') + 1).c_str());
        if (p >= 9501 && p <= 9600) port = p;
    }
    pclose(ss);
    return port;
}

bool RunClicks(int switches, int busyCount, StepFigures* f) {
    qjtest::ProgramOnDesktop teacher;
    qjtest::ProgramOnDesktop::Options options;
    options.prefix = "qj-switch-bench";
    options.settings = "SelectRect=64,48," + std::to_string(kAreaW) + "," + std::to_string(kAreaH) +
                       "\n";
    options.env = {"QJ_LOOPBACK_ONLY=1"};
    const std::string failed = teacher.Start(options);
    if (!failed.empty()) {
        std::fprintf(stderr, "switch_bench: the program did not start: %s\n", failed.c_str());
        return false;
    }
    // Moving bars on the left of the display, in the area and on the whole screen alike;
    // the program's windows stay clear of them.
    e2e::ScreenPattern bars(0, 0, 560, 1080, true);
    if (!bars.Start()) {
        std::fprintf(stderr, "switch_bench: no moving content\n");
        return false;
    }
    qjtest::InspectedWidget main;
    if (!teacher.inspector().WaitSettled("MainWindow", &main, 10000) ||
        !qjtest::XDo({"windowmove", QString::number(static_cast<unsigned long>(main.window)), "600", "60"})) {
        std::fprintf(stderr, "switch_bench: the main window cannot be moved\n");
        return false;
    }
    // The first share: the whole display, by the home page's steps.
    const std::string shared = teacher.ShareDesktop(QStringLiteral("Switch bench"));
    if (!shared.empty()) {
        std::fprintf(stderr, "switch_bench: %s\n", shared.c_str());
        return false;
    }
    int port = 0;
    qjtest::WaitUntil([&] { return (port = SharePort(teacher.process().Pid())) != 0; }, 10000);
    if (!port) {
        std::fprintf(stderr, "switch_bench: the share's port is not found\n");
        return false;
    }
    ProbeProcess viewer;
    viewer.Start({Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port", std::to_string(port), "--name",
                  "pupil", "--seconds", "900"});
    if (viewer.WaitEvent("first_picture", kTimeoutMs).isEmpty()) {
        std::fprintf(stderr, "switch_bench: the viewer got no picture\n%s\n", teacher.LogTail(3000).c_str());
        return false;
    }
    qjtest::BusyLoops busy(busyCount);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::streamoff logAt = 0;
    {
        std::ifstream in(teacher.Path("program.log"), std::ios::ate);
        logAt = in.tellg();
    }
    const auto inChooser = [](const qjtest::InspectedWidget& w) { return w.windowClass == "PreViewDialog"; };
    for (int i = 0; i < switches; ++i) {
        const bool whole = i % 2 == 1;  // the first switch goes to the area
        const int width = whole ? 1920 : kAreaW, height = whole ? 1080 : kAreaH;
        qjtest::InspectedWidget chooser, share;
        if (!teacher.ClickOn("pushButton_change_source") ||
            !teacher.inspector().WaitSettled("PreViewDialog", &chooser, 10000)) {
            std::fprintf(stderr, "switch_bench: no chooser\n");
            return false;
        }
        if (whole) {
            if (!teacher.ClickOn("pushButton_screen", inChooser)) return false;
        } else {
            qjtest::InspectedWidget bar;
            if (!teacher.ClickOn("pushButton_area", inChooser) ||
                !teacher.inspector().WaitSettled("RectSelectMenu", &bar, 10000) || !teacher.ClickOn("toolButton_ok")) {
                std::fprintf(stderr, "switch_bench: the area was not chosen\n");
                return false;
            }
        }
        // The pointer rests on 共享, as a hand does before it clicks.
        if (!teacher.inspector().WaitSettled("pushButton_share", &share, 10000, inChooser) ||
            !qjtest::MoveTo(QPoint(share.cx(), share.cy()))) {
            std::fprintf(stderr, "switch_bench: no share button\n");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t viewerFrom = viewer.Events().size();
        const int64_t clicked = MonotonicMs();
        if (!qjtest::XDo({"click", "1"})) return false;
        const auto at = [clicked](const QJsonObject& e) {
            return e.isEmpty() ? -1.0 : double(e.value("monotonic_ms").toVariant().toLongLong() - clicked);
        };
        double steps[kStepCount];
        std::fill(steps, steps + kStepCount, -1.0);
        steps[7] = at(viewer.WaitEvent(
            [](const QJsonObject& e) {
                return e.value("event") == QLatin1String("source_changing") && e.value("changing").toBool();
            },
            kTimeoutMs, viewerFrom));
        steps[8] = at(viewer.WaitEvent(
            [&](const QJsonObject& e) {
                return e.value("event") == QLatin1String("picture_size") && e.value("width").toInt() == width &&
                       e.value("height").toInt() == height;
            },
            kTimeoutMs, viewerFrom));
        // The program's account of the same switch, once its last line is written.
        ProgramAccount account;
        qjtest::WaitUntil(
            [&] {
                account.Read(teacher.Path("program.log"), &logAt);
                return account.Complete();
            },
            10000);
        account.Fill(clicked, steps);
        std::printf("  busy %d, switch %d to %dx%d (load %s):", busyCount, i + 1, width, height,
                    hostbench::LoadAverage().c_str());
        for (int s = 0; s < kStepCount; ++s) {
            std::printf("%s %s %.0f", s ? "," : "", kSteps[s], steps[s]);
            f->steps[s].push_back(steps[s]);
        }
        std::printf(" ms\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    viewer.Signal(SIGTERM);
    viewer.Wait(10000);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int switches = 6;
    std::vector<int> loads = {0, 8};
    bool gui = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--gui")) gui = true;
        else if (i + 1 < argc && !std::strcmp(argv[i], "--switches")) switches = std::max(1, std::atoi(argv[++i]));
        else if (i + 1 < argc && !std::strcmp(argv[i], "--busy")) loads = {std::max(0, std::atoi(argv[++i]))};
    }
    // By X input, in a network of the bench's own while it has one thread (as root): only
    // its loopback, and an X socket folder of its own, so the private desktop leaves the
    // test environment's display alone.
    if (gui && ::geteuid() == 0 && ::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", "/tmp/.X11-unix", "tmpfs", 0, "mode=1777") == 0 && std::system("ip link set lo up") != 0)
        std::fprintf(stderr, "switch_bench: the bench's own loopback did not come up\n");
    QCoreApplication app(argc, argv);
    int failed = 0;
    for (int busy : loads) {
        if (gui) {
            StepFigures f;
            if (!RunClicks(switches, busy, &f)) {
                ++failed;
                continue;
            }
            std::printf("busy loops %d, from the click on 共享 (median / worst ms):", busy);
            for (int s = 0; s < kStepCount; ++s)
                std::printf("%s %s %.0f / %.0f", s ? "," : "", kSteps[s], Median(f.steps[s]), Worst(f.steps[s]));
            std::printf("\n");
            continue;
        }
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

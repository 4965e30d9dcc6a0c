// still_bench: what a still screen costs the host, the LAN and a viewer, beside FFmpeg
// grabbing and encoding the same display, in the same run. The real programs on
// loopback: qj-host-probe sharing the whole 1080p test display at 2 Mbit/s (with
// relaycast_win and filehost_win, the host's process tree), qj-viewer-probe joining,
// and the program's own viewing window. Per run:
//   - busy content with the screen time code: the glass-to-glass delay (p50) that a
//     change on a still page is held against;
//   - a still desktop page for S seconds (default 20): the host tree's CPU, the video
//     bit rate the relay receives (what each viewer gets), the viewer probe's CPU and
//     the program window's CPU; then a viewer joining the still page: its first picture;
//   - changes on the still page (a new time code every 1.5 s): their glass-to-glass
//     delay (p50, max);
//   - ffmpeg -f x11grab with libx264 (veryfast, zerolatency, one thread, 2 Mbit/s) on
//     the same still page for S seconds: its CPU, and the host tree's against it.
// Each run is printed with the load average, then the medians and the goals.
// Run: scripts/with-test-env build/bench-bin/still_bench [--runs N] [--seconds S]
// (QJ_BENCH_HOST_DIR=DIR: the host programs of another build)
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HostBench.h"
#include "ProbeProcess.h"
#include "ProgramViewer.h"
#include "ScreenContent.h"
#include "ScreenPattern.h"
#include "ScreenTimeCode.h"
#include "TestProcess.h"

using e2e::ProbeProcess;
using hostbench::Median;
using hostbench::HostProgram;
using hostbench::Program;

namespace {

constexpr int kBitrate = 2000000;

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The screen time code in a window of its own at the display's top left, drawn only
// when asked: each Draw is one change of an otherwise still screen.
class TimeCodeStamp {
public:
    bool Open() {
        if (!overlay_.Open(0, 0, ScreenTimeCode::kWidth, ScreenTimeCode::kSquare)) return false;
        overlay_.MapRaised();
        return true;
    }
    void Draw() {
        Display* display = overlay_.display();
        const uint32_t code = ScreenTimeCode::NowMs();
        for (int i = 0; i < ScreenTimeCode::kBits + 2; ++i) {
            XSetForeground(display, overlay_.gc(), ScreenTimeCode::White(code, i) ? 0xffffff : 0);
            XFillRectangle(display, overlay_.window(), overlay_.gc(), i * ScreenTimeCode::kSquare, 0,
                           ScreenTimeCode::kSquare, ScreenTimeCode::kSquare);
        }
        XRaiseWindow(display, overlay_.window());
        XSync(display, False);
    }

private:
    e2e::OverlayWindow overlay_;
};

// Video bytes the relay has received from the host so far (its statistics file).
double RelayVideoBytes(const std::string& path) {
    std::ifstream in(path);
    long ms = 0, keys = 0;
    double bytes = 0, last = -1;
    while (in >> ms >> bytes >> keys) last = bytes;
    return last;
}

struct RunFigures {
    double busyDelayP50 = -1;
    double hostTreeCpu = -1;
    double kbitPerSecond = -1;
    double probeCpu = -1;
    double windowCpu = -1;
    double joinFirstPicture = -1;
    std::string joinSteps;  // where the joiner's time went
    double changeDelayP50 = -1;
    double changeDelayMax = -1;
    double ffmpegCpu = -1;
    double Ratio() const { return hostTreeCpu > 0 && ffmpegCpu > 0 ? hostTreeCpu / ffmpegCpu : -1; }
};

std::unique_ptr<ProbeProcess> StartViewer(const std::string& port, const std::string& name, int seconds,
                                          bool timecode) {
    auto viewer = std::make_unique<ProbeProcess>();
    std::vector<std::string> argv = {Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port", port,
                                     "--name", name, "--seconds", std::to_string(seconds)};
    if (timecode) argv.push_back("--timecode");
    viewer->Start(argv);
    return viewer;
}

double FfmpegPercent(int seconds) {
    const char* display = getenv("DISPLAY");
    qjtest::TestProcess ffmpeg;
    if (!ffmpeg.Start({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "fatal", "-nostdin", "-f", "x11grab", "-framerate",
                       "20", "-video_size", "1920x1080", "-i", std::string(display) + "+0,0", "-c:v", "libx264",
                       "-preset", "veryfast", "-tune", "zerolatency", "-threads", "1", "-b:v", "2M", "-maxrate",
                       "2M", "-bufsize", "2M", "-f", "null", "-"}))
        return -1;
    // Its start-up is not what is measured.
    Sleep(2);
    hostbench::CpuWindow window{{ffmpeg.Pid()}};
    window.Begin();
    Sleep(seconds);
    const double percent = window.Percent();
    ffmpeg.Kill(SIGTERM);
    ffmpeg.Wait(10000);
    return percent;
}

bool Run(const char* self, int seconds, RunFigures* f) {
    QTemporaryDir work;
    const std::string stats = work.path().toStdString() + "/relay-stats";
    ProbeProcess host;
    host.Start({HostProgram("qj-host-probe"), "--name", "still-bench", "--source", "desktop", "--bitrate",
                std::to_string(kBitrate), "--max-viewers", "5"},
               {"QJ_RELAY_STATS_FILE=" + stats});
    std::string port;
    if (!host.WaitLinePrefix("port=", &port, 30000)) {
        std::fprintf(stderr, "still_bench: the host did not start\n");
        return false;
    }
    const QJsonObject started = host.WaitEvent("started", 5000);
    const std::vector<pid_t> tree = {host.Pid(), static_cast<pid_t>(started.value("relay_pid").toInt()),
                                     static_cast<pid_t>(started.value("filehost_pid").toInt())};

    {
        // Busy content with the time code: the delay every picture of it has.
        e2e::ScreenPattern busy(0, 0, 1920, 1080, true);
        if (!busy.Start()) return false;
        auto viewer = StartViewer(port, "busy", 8, true);
        const QJsonObject summary = viewer->WaitEvent("summary", 60000);
        f->busyDelayP50 = summary.value("delay_ms_p50").toDouble(-1);
    }

    e2e::ScreenContent page(0, 0, 1920, 1080, e2e::ScreenContent::Motion::kStill);
    TimeCodeStamp stamp;
    // The stamp's window starts black, which reads as no code: every delay the viewer
    // reports is that of a change drawn while it watched.
    if (!page.Start() || !stamp.Open()) return false;
    auto viewer = StartViewer(port, "still", seconds + 40, true);
    if (viewer->WaitEvent("first_picture", 30000).isEmpty()) return false;
    Sleep(3);
    hostbench::CpuWindow hostCpu{tree}, probeCpu{{viewer->Pid()}};
    const double bytes0 = RelayVideoBytes(stats), wall0 = hostbench::Now();
    hostCpu.Begin();
    probeCpu.Begin();
    Sleep(seconds);
    f->hostTreeCpu = hostCpu.Percent();
    f->probeCpu = probeCpu.Percent();
    f->kbitPerSecond = (RelayVideoBytes(stats) - bytes0) * 8 / 1000 / (hostbench::Now() - wall0);

    // A viewer joining the page that has been still all this while.
    {
        auto late = StartViewer(port, "late", 3, false);
        const QJsonObject summary = late->WaitEvent("summary", 60000);
        f->joinFirstPicture = summary.value("first_picture_ms").toDouble(-1);
        const QJsonObject timeline = summary.value("timeline").toObject();
        for (const char* step : {"admitted", "ice_connected", "first_packet", "first_key_frame"})
            f->joinSteps += std::string(f->joinSteps.empty() ? "" : ", ") + step + " " +
                            std::to_string(timeline.value(step).toInt(-1));
    }
    // The program's own window on a still page (its settings as on first run). The window
    // is on this display: the host shares the left half, the window sits in the right.
    host.Command({{"cmd", "change_source"}, {"source", "rect:0,0,960,1080"}});
    f->windowCpu = hostbench::ProgramViewerPercent(self, "default", std::atoi(port.c_str()), seconds / 2, nullptr,
                                                   "1000,100");
    host.Command({{"cmd", "change_source"}, {"source", "desktop"}});
    // The whole desktop again: a new size, a new encoder and key frame; the page is
    // still once they are through.
    Sleep(3);

    // Changes on the still page.
    for (int i = 0; i < 10; ++i) {
        Sleep(1.5);
        stamp.Draw();
    }
    Sleep(1.5);
    viewer->Signal(SIGTERM);
    const QJsonObject summary = viewer->WaitEvent("summary", 30000);
    f->changeDelayP50 = summary.value("delay_ms_p50").toDouble(-1);
    f->changeDelayMax = summary.value("delay_ms_max").toDouble(-1);
    host.CloseInput();
    host.Wait(20000);

    f->ffmpegCpu = FfmpegPercent(seconds);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 5 || argc == 6) && std::string(argv[1]) == "--viewer")
        return hostbench::RunProgramViewer(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argc == 6 ? argv[5] : "");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 3, seconds = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(5, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: still_bench [--runs N] [--seconds S]\n");
            return 1;
        }
    }
    if (!getenv("DISPLAY")) {
        std::fprintf(stderr, "still_bench: needs the test display (scripts/with-test-env)\n");
        return 1;
    }
    for (const char* program : {"qj-host-probe", "qj-viewer-probe", "relaycast_win"})
        if (!QFileInfo(QString::fromStdString(Program(program))).isExecutable()) {
            std::fprintf(stderr, "still_bench: %s is not built\n", program);
            return 1;
        }
    std::printf("still desktop page at 1920x1080, %d kbit/s, %d s measured, %d run(s); load at the start %s\n",
                kBitrate / 1000, seconds, runs, hostbench::LoadAverage().c_str());
    std::vector<RunFigures> all;
    for (int run = 1; run <= runs; ++run) {
        RunFigures f;
        if (!Run(argv[0], seconds, &f)) {
            std::printf("run %d failed\n", run);
            continue;
        }
        all.push_back(f);
        std::printf("run %d (load %s): host tree %.1f %% vs ffmpeg %.1f %% = %.2fx; %.1f kbit/s; viewer probe %.1f %%, "
                    "viewer window %.1f %%; joiner's first picture %.0f ms (%s); change delay p50 %.0f ms (max %.0f) "
                    "vs busy p50 %.0f ms\n",
                    run, hostbench::LoadAverage().c_str(), f.hostTreeCpu, f.ffmpegCpu, f.Ratio(), f.kbitPerSecond,
                    f.probeCpu, f.windowCpu, f.joinFirstPicture, f.joinSteps.c_str(), f.changeDelayP50,
                    f.changeDelayMax, f.busyDelayP50);
    }
    auto median = [&](double RunFigures::*field) {
        std::vector<double> values;
        for (const RunFigures& f : all) values.push_back(f.*field);
        return Median(values);
    };
    std::vector<double> ratios;
    for (const RunFigures& f : all) ratios.push_back(f.Ratio());
    const double ratio = Median(ratios), kbit = median(&RunFigures::kbitPerSecond),
                 probe = median(&RunFigures::probeCpu), window = median(&RunFigures::windowCpu),
                 join = median(&RunFigures::joinFirstPicture), change = median(&RunFigures::changeDelayP50),
                 busy = median(&RunFigures::busyDelayP50);
    std::printf("medians of %zu run(s):\n", all.size());
    std::printf("  host tree / ffmpeg x11grab+libx264 : %.2fx (%.1f %% vs %.1f %%; goal <= 0.2x)\n", ratio,
                median(&RunFigures::hostTreeCpu), median(&RunFigures::ffmpegCpu));
    std::printf("  video per viewer                   : %.1f kbit/s (goal <= 100)\n", kbit);
    std::printf("  viewer probe / viewer window       : %.1f %% / %.1f %% of a core (goal <= 2 %%)\n", probe, window);
    std::printf("  change on the still page           : p50 %.0f ms vs busy p50 %.0f ms (goal <= busy + 50)\n", change,
                busy);
    std::printf("  joiner's first picture             : %.0f ms (goal <= 1000)\n", join);
    std::printf("load at the end %s\n", hostbench::LoadAverage().c_str());
    return all.empty() ? 1 : 0;
}

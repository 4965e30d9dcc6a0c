// The viewing program's CPU while it shows a 1080p 20 fps share, for both
// renderers, beside FFmpeg decoding a stream of the same picture alone, in the
// same run. The goal is at most 1.5 times the decode alone, paced as a viewer
// decodes (one picture every 50 ms); the back-to-back figure is printed beside it.
//
// The screen shows a moving scene over all of it; qj-host-probe shares the whole
// desktop on loopback; the viewer is the program's own application object joining
// that share, run in a child process per renderer. The decode-alone figure encodes
// the same pictures with the push stream's own encoder and settings and decodes
// them with libavcodec on one thread with the viewer's decoder settings.
//
// Beside them: the viewing window with the program's own first-run settings (on a machine
// without a graphics driver the software view), against ffplay playing the same
// stream with SDL's software renderer and one decoding thread in a window of the
// window's size; the goal there is at most 1.0 times ffplay.
//
// Run: scripts/with-test-env build/bench-bin/viewer_cpu_bench [seconds] [--runs N]
// (several runs print each one and the medians: other work on the machine moves
// single figures by a third).
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QCoreApplication>
#include <QRgb>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "H264Encoder.h"
#include "ProgramViewer.h"
#include "ProbeProcess.h"
#include "ProcessStats.h"
#include "TempDir.h"
#include "TestProcess.h"
// Last: Xlib defines macros (Bool) that the headers above must not meet.
#include "ScreenPattern.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 20, kBitrateKbps = 2000;
constexpr double kGoal = 1.5;

double CpuSeconds(int who = RUSAGE_SELF) {
    rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The shared picture: four grey quadrants that swap every 700 ms and, across the
// middle, a band of coloured 32-pixel blocks that scrolls by one block a frame
// (moving content, as a video or a scrolled page gives).
constexpr int kBandTop = 392, kBandRows = 256, kBlock = 32;

QRgb SceneBlockColour(int frame, int blockX, int blockY) {
    static const QRgb kPalette[8] = {0xd84315, 0x2e7d32, 0x1565c0, 0xf9a825, 0x6a1b9a, 0x00838f, 0xeeeeee, 0x212121};
    const unsigned h = unsigned(blockX + frame) * 2654435761u ^ unsigned(blockY) * 40503u;
    return kPalette[(h >> 13) % 8];
}

int SceneGrey(int frame, int x, int y) {
    const int phase = (frame * 1000 / kFps / e2e::ScreenPattern::kFlipMs) % 2;
    return e2e::ScreenPattern::Grey(phase, (y >= kHeight / 2) * 2 + (x >= kWidth / 2));
}

// The scene's picture in I420, as the capture and its conversion would give it.
void DrawScene(int frame, std::vector<uint8_t>& y, std::vector<uint8_t>& u, std::vector<uint8_t>& v) {
    auto rgbAt = [frame](int col, int row) -> QRgb {
        if (row >= kBandTop && row < kBandTop + kBandRows)
            return SceneBlockColour(frame, col / kBlock, (row - kBandTop) / kBlock);
        const int g = SceneGrey(frame, col, row);
        return qRgb(g, g, g);
    };
    for (int row = 0; row < kHeight; ++row)
        for (int col = 0; col < kWidth; ++col) {
            const QRgb c = rgbAt(col, row);
            y[size_t(row) * kWidth + col] = uint8_t((66 * qRed(c) + 129 * qGreen(c) + 25 * qBlue(c) + 128) / 256 + 16);
        }
    for (int row = 0; row < kHeight / 2; ++row)
        for (int col = 0; col < kWidth / 2; ++col) {
            const QRgb c = rgbAt(col * 2, row * 2);
            u[size_t(row) * (kWidth / 2) + col] =
                uint8_t((-38 * qRed(c) - 74 * qGreen(c) + 112 * qBlue(c) + 128) / 256 + 128);
            v[size_t(row) * (kWidth / 2) + col] =
                uint8_t((112 * qRed(c) - 94 * qGreen(c) - 18 * qBlue(c) + 128) / 256 + 128);
        }
}

// Shows the scene on the display, above every window, 20 pictures a second.
class SceneWindow {
public:
    ~SceneWindow() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        if (display_)
            XCloseDisplay(display_);
    }
    bool Start() {
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return false;
        XSetWindowAttributes attributes = {};
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(display_, window_);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        band_.resize(size_t(kWidth) * kBandRows);
        image_ = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0,
                              reinterpret_cast<char*>(band_.data()), kWidth, kBandRows, 32, kWidth * 4);
        XSync(display_, False);
        running_ = true;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

private:
    void Run() {
        const auto start = std::chrono::steady_clock::now();
        int lastPhaseFrame = -1;
        for (int frame = 0; running_; ++frame) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(frame * 1000 / kFps));
            const int phase = (frame * 1000 / kFps / e2e::ScreenPattern::kFlipMs) % 2;
            if (phase != lastPhaseFrame) {
                for (int q = 0; q < 4; ++q) {
                    const int g = SceneGrey(frame, (q % 2) * kWidth / 2, (q / 2) * kHeight / 2);
                    XSetForeground(display_, gc_, (unsigned long)(g << 16 | g << 8 | g));
                    XFillRectangle(display_, window_, gc_, (q % 2) * kWidth / 2, (q / 2) * kHeight / 2, kWidth / 2,
                                   kHeight / 2);
                }
                lastPhaseFrame = phase;
            }
            for (int row = 0; row < kBandRows; ++row)
                for (int col = 0; col < kWidth; ++col)
                    band_[size_t(row) * kWidth + col] = SceneBlockColour(frame, col / kBlock, row / kBlock) & 0xffffff;
            XPutImage(display_, window_, gc_, image_, 0, 0, 0, kBandTop, kWidth, kBandRows);
            XFlush(display_);
        }
        image_->data = nullptr;  // the band belongs to this object
        XDestroyImage(image_);
    }

    Display* display_ = nullptr;
    ::Window window_ = 0;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;
    std::vector<uint32_t> band_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

struct DecodeFigures {
    double batch = -1;  // decoding as fast as it can, CPU set against the pictures' playing time
    double paced = -1;  // each picture decoded at its time in the stream, as a viewer receives it
};

// The scene's stream as the push stream's own encoder, with its settings, makes it.
std::vector<std::vector<uint8_t>> EncodeScene(int seconds) {
    std::vector<std::vector<uint8_t>> units;
    H264Encoder encoder;
    if (!encoder.Open(kWidth, kHeight, kBitrateKbps, kFps))
        return units;
    std::vector<uint8_t> y(size_t(kWidth) * kHeight), u(y.size() / 4), v(y.size() / 4);
    std::vector<uint8_t> out(4 << 20);
    for (int frame = 0; frame < seconds * kFps; ++frame) {
        DrawScene(frame, y, u, v);
        const int n = encoder.Encode(y.data(), kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, out.data(),
                                     int(out.size()));
        if (n > 0)
            units.emplace_back(out.begin(), out.begin() + n);
    }
    return units;
}

// CPU share of one core that libavcodec needs to decode the stream at 20 fps on one
// thread, measured two ways. Decoding back to back keeps the reference pictures in
// the caches and the core at full speed; a viewer decodes one picture every 50 ms,
// after other work has run, as the paced figure does.
DecodeFigures DecodeAlonePercent(std::vector<std::vector<uint8_t>>& units) {
    DecodeFigures figures;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    for (const bool paced : {false, true}) {
        AVCodecContext* context = avcodec_alloc_context3(codec);
        if (!context)
            return figures;
        // The viewer's decoder settings: one thread, pictures out as they come.
        context->thread_count = 1;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(context, codec, nullptr) < 0) {
            avcodec_free_context(&context);
            return figures;
        }
        AVPacket* packet = av_packet_alloc();
        AVFrame* picture = av_frame_alloc();
        int decoded = 0;
        // Only this thread's CPU: the scene is drawn by another thread of this process.
        const double start = CpuSeconds(RUSAGE_THREAD), wallStart = Now();
        const auto due = std::chrono::steady_clock::now();
        for (size_t i = 0; i < units.size(); ++i) {
            if (paced)
                std::this_thread::sleep_until(due + std::chrono::milliseconds(int(i) * 1000 / kFps));
            packet->data = units[i].data();
            packet->size = int(units[i].size());
            if (avcodec_send_packet(context, packet) >= 0)
                while (avcodec_receive_frame(context, picture) >= 0)
                    ++decoded;
        }
        avcodec_send_packet(context, nullptr);
        while (avcodec_receive_frame(context, picture) >= 0)
            ++decoded;
        const double cpu = CpuSeconds(RUSAGE_THREAD) - start, wall = Now() - wallStart;
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        if (decoded > 0)
            (paced ? figures.paced : figures.batch) = 100.0 * cpu / (paced ? wall : double(decoded) / kFps);
    }
    return figures;
}

// ffplay playing the stream from a file at 20 pictures a second, looping, with SDL's
// software renderer and one decoding thread, in a window of the given size ("WxH").
double FfplayPercent(const std::vector<std::vector<uint8_t>>& units, const std::string& size, int seconds) {
    int width = 0, height = 0;
    if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2) return -1;
    qjtest::TempDir dir;
    if (!dir.Create("qj-viewer-bench-ffplay")) return -1;
    const std::string file = dir.path() + "/scene.h264";
    {
        std::ofstream out(file, std::ios::binary);
        for (const auto& unit : units) out.write(reinterpret_cast<const char*>(unit.data()), unit.size());
    }
    qjtest::TestProcess ffplay;
    if (!ffplay.Start({"/usr/bin/ffplay", "-hide_banner", "-loglevel", "quiet", "-nostats", "-an", "-sn", "-threads",
                       "1", "-loop", "0", "-f", "h264", "-framerate", std::to_string(kFps), "-x",
                       std::to_string(width), "-y", std::to_string(height), file},
                      {"SDL_RENDER_DRIVER=software"}))
        return -1;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu0 = e2e::ProcessStats::Of(ffplay.Pid()).cpuSeconds, wall0 = Now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu1 = e2e::ProcessStats::Of(ffplay.Pid()).cpuSeconds, wall1 = Now();
    ffplay.Kill(SIGTERM);
    ffplay.Wait(10000);
    return cpu0 < 0 || cpu1 < 0 ? -1 : 100.0 * (cpu1 - cpu0) / (wall1 - wall0);
}

// The same join without any window: qj-viewer-probe receives and decodes the
// share through the program's viewer session and player and draws nothing. It
// tells how much of the program's figure is the receiving road and how much the
// window.
double ProbePercent(int port, int seconds) {
    e2e::ProbeProcess probe;
    if (!probe.Start({std::string(QJ_PROGRAM_DIR) + "/qj-viewer-probe", "--host", "127.0.0.1", "--port",
                      std::to_string(port), "--name", "bench-probe", "--seconds", std::to_string(seconds + 5)}))
        return -1;
    if (probe.WaitEvent("joined", 20000).isEmpty())
        return -1;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu0 = e2e::ProcessStats::Of(probe.Pid()).cpuSeconds, wall0 = Now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu1 = e2e::ProcessStats::Of(probe.Pid()).cpuSeconds, wall1 = Now();
    return cpu0 < 0 || cpu1 < 0 ? -1 : 100.0 * (cpu1 - cpu0) / (wall1 - wall0);
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    file >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

// The median of the figures that were measured (-1 when none was).
double Median(std::vector<double> values) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--viewer")
        return hostbench::RunProgramViewer(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));

    int seconds = 10, runs = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            seconds = std::max(3, std::atoi(argv[i]));
    }
    if (!getenv("DISPLAY")) {
        std::fprintf(stderr, "viewer_cpu_bench: needs the test display (scripts/with-test-env)\n");
        return 1;
    }
    SceneWindow scene;
    if (!scene.Start()) {
        std::fprintf(stderr, "viewer_cpu_bench: cannot open the display\n");
        return 1;
    }
    qjtest::TempDir pipes;
    pipes.Create("qj-viewer-bench-pipes");
    e2e::ProbeProcess host;
    std::string port;
    if (!host.Start({std::string(QJ_PROGRAM_DIR) + "/qj-host-probe", "--name", "viewer-bench", "--bitrate",
                     std::to_string(kBitrateKbps * 1000)},
                    {"QJ_PIPE_DIR=" + pipes.path()}) ||
        !host.WaitLinePrefix("port=", &port, 30000)) {
        std::fprintf(stderr, "viewer_cpu_bench: the host did not start\n");
        return 1;
    }
    std::vector<std::vector<uint8_t>> units = EncodeScene(seconds);
    if (units.empty()) {
        std::fprintf(stderr, "viewer_cpu_bench: the scene could not be encoded\n");
        return 1;
    }

    std::printf("share: %dx%d at %d fps, %d kbit/s, %d s measured per figure, %d run(s)\n", kWidth, kHeight, kFps,
                kBitrateKbps, seconds, runs);
    std::printf("load average at the start: %s\n", LoadAverage().c_str());
    std::fflush(stdout);
    std::vector<double> paced, batch, gl, soft, firstRun, ffplay, probe;
    for (int run = 1; run <= runs; ++run) {
        const DecodeFigures decode = DecodeAlonePercent(units);
        paced.push_back(decode.paced);
        batch.push_back(decode.batch);
        const int portNumber = std::atoi(port.c_str());
        std::string size;
        gl.push_back(hostbench::ProgramViewerPercent(argv[0], "gl", portNumber, seconds));
        soft.push_back(hostbench::ProgramViewerPercent(argv[0], "soft", portNumber, seconds));
        firstRun.push_back(hostbench::ProgramViewerPercent(argv[0], "default", portNumber, seconds, &size));
        ffplay.push_back(FfplayPercent(units, size, seconds));
        probe.push_back(ProbePercent(portNumber, seconds));
        std::printf("run %d: decode paced %.1f %%, back to back %.1f %%; viewer OpenGL %.1f %%, software %.1f %%, "
                    "first-run settings %.1f %% (window %s), ffplay %.1f %%; probe %.1f %% (load %s)\n",
                    run, decode.paced, decode.batch, gl.back(), soft.back(), firstRun.back(), size.c_str(),
                    ffplay.back(), probe.back(), LoadAverage().c_str());
        std::fflush(stdout);
    }

    const double decodePaced = Median(paced), decodeBatch = Median(batch), viewerGl = Median(gl),
                 viewerSoft = Median(soft), windowless = Median(probe);
    auto times = [](double value, double base) { return base > 0 && value > 0 ? value / base : -1; };
    std::printf("%s:\n", runs > 1 ? "medians" : "figures");
    std::printf("ffmpeg decode alone, paced at %d fps : %6.1f %% of one core\n", kFps, decodePaced);
    std::printf("ffmpeg decode alone, back to back    : %6.1f %%\n", decodeBatch);
    std::printf("viewer, OpenGL renderer              : %6.1f %%  (%.2f x paced decode, %.2f x back to back)\n",
                viewerGl, times(viewerGl, decodePaced), times(viewerGl, decodeBatch));
    std::printf("viewer, software renderer            : %6.1f %%  (%.2f x paced decode, %.2f x back to back)\n",
                viewerSoft, times(viewerSoft, decodePaced), times(viewerSoft, decodeBatch));
    std::printf("receive and decode, no window (probe): %6.1f %%  (%.2f x paced decode)\n", windowless,
                times(windowless, decodePaced));
    const double viewerFirstRun = Median(firstRun), player = Median(ffplay);
    std::printf("viewer, first-run settings           : %6.1f %%  (%.2f x ffplay's %.1f %%; goal <= 1.0 x)\n",
                viewerFirstRun, times(viewerFirstRun, player), player);
    const bool met = decodePaced > 0 && viewerGl > 0 && viewerSoft > 0 && viewerGl <= kGoal * decodePaced &&
                     viewerSoft <= kGoal * decodePaced;
    std::printf("goal: at most %.1f x paced decode alone for both renderers: %s\n", kGoal, met ? "met" : "not met");
    std::printf("load average at the end: %s\n", LoadAverage().c_str());
    return 0;
}

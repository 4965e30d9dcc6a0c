// record_bench: recording on the program's hosting path must not slow the live stream.
// The application object hosts the whole test display from its window (session page
// and preview, its settings as on first run unless --gl or --soft says which view),
// while the screen scrolls a detailed picture and three times as many busy processes as
// cores run at normal priority. One qj-viewer-probe plays the share. The bench then
// alternates S seconds without and S seconds with a recording, for R rounds, and prints
// the viewer's pictures per second in each window, the recordings' picture counts, and
// each file's duration against the wall time it was recording (from its recorder
// opening to the program taking the stop).
// Goals: with recording at least 95 % of the rate without; every file's duration within
// 2 % of its wall time; each file keeps at least 95 % of the pictures the live stream
// sent while it recorded (its pictures per second against the viewer's in its window);
// with sound (--audio), the sound within 0.5 s of the pictures.
// Run: scripts/with-test-env build/bench-bin/record_bench [--rounds R] [--seconds S]
//      [--factor F | --loops N] [--audio 0-3] [--gl|--soft]  (--factor: F busy processes
//      per core of the machine; --loops: N busy processes in all, e.g. 8 under
//      `taskset -c 2-7` for more busy processes than the six cores the bench may use;
//      --audio: the program's sound source, 2 the system's sound, which the recording
//      then carries too). One 60 s recording: --rounds 1 --seconds 60.
extern "C" {
#include <libavformat/avformat.h>
}

#include <sched.h>
#include <unistd.h>

#include <cmath>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HostBench.h"
#include "ProgramViewer.h"
#include "MainWindow.h"
#include "MeetingHost.h"
#include "PreViewDialog.h"
#include "ProbeProcess.h"
#include "ProgramStartup.h"
#include "QJScreenShare.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "corelink.h"
// Last: Xlib defines macros (Bool) that the headers above must not meet.
#include "ScreenContent.h"

using e2e::ProbeProcess;
using hostbench::Program;

namespace {

// Child side: hosts as the program does; prints "port=N" once hosting, then takes
// "start", "stop" and "quit" lines on its standard input.
int RunHost(const std::string& saveDir, const std::string& renderer, int audio) {
    qjtest::TempDir dir;
    hostbench::ProgramArgs args{};
    const std::string settings = "Audio.Source=" + std::to_string(audio) + "\n" + hostbench::RendererSetting(renderer);
    if (!hostbench::PrepareProgramProcess(&dir, "qj-record-bench-host", settings, &args)) return 2;
    int code = 0;
    {
        QJScreenShare app(args.argc, args.argv);
        app.SetDiscoveryServiceCheck(std::make_unique<hostbench::DiscoveryTakenForGranted>());
        // The helper programs are in the program folder, not beside this one.
        app.SetHelperFolder(QStringLiteral(QJ_PROGRAM_DIR));
        QSocketNotifier input(0, QSocketNotifier::Read);
        std::string pending;
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
            char bytes[256];
            const ssize_t n = read(0, bytes, sizeof bytes);
            if (n <= 0) {
                QCoreApplication::exit(0);
                return;
            }
            pending.append(bytes, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                const std::string line = pending.substr(0, end);
                if (line == "quit") QCoreApplication::exit(0);
                if (line == "start") app.StartRecord();
                if (line == "stop") {
                    std::printf("record_stop_asked=%.6f\n", hostbench::Now());
                    std::fflush(stdout);
                    app.StopRecord();
                }
            }
        });
        QTimer::singleShot(500, &app, [&] {
            app.SetSavePath(QString::fromStdString(saveDir));
            app.CreateShare(QStringLiteral("record-bench"));
            PreViewDialog* picker = app.GetSourcePicker();
            auto* share = picker ? picker->findChild<QPushButton*>(QStringLiteral("pushButton_share")) : nullptr;
            if (!share) {
                QCoreApplication::exit(3);
                return;
            }
            share->click();
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            if (!app.IsHosting() || !app.Host() || app.Host()->Port() == 0) return;
            poll.stop();
            // When a recorder has opened, on the host thread: the file's time line starts
            // with the picture on the screen then.
            QObject::connect(
                app.Host(), &MeetingHost::RecordSuccessed, &app,
                [] {
                    std::printf("record_opened=%.6f\n", hostbench::Now());
                    std::fflush(stdout);
                },
                Qt::DirectConnection);
            std::printf("port=%d\n", app.Host()->Port());
            std::fflush(stdout);
        });
        poll.start(50);
        code = app.exec();
        app.CloseSession();
    }
    return code;
}

struct Recording {
    int pictures = 0;
    double seconds = -1;       // the pictures' track
    double soundSeconds = -1;  // the sound's track
};

// A track's length as a player reads it: from its first sample to the end of its last
// (for a file in fragments, from the fragments' sample durations).
double TrackSeconds(const AVStream* stream) {
    if (!stream || stream->duration == AV_NOPTS_VALUE) return -1;
    return stream->duration * av_q2d(stream->time_base);
}

Recording ReadRecording(const std::string& path) {
    Recording r;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return r;
    avformat_find_stream_info(input, nullptr);
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    int soundPackets = 0;
    while (av_read_frame(input, packet) >= 0) {
        r.pictures += packet->stream_index == video;
        soundPackets += packet->stream_index == audio;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (video >= 0) r.seconds = TrackSeconds(input->streams[video]);
    if (audio >= 0 && soundPackets > 0) r.soundSeconds = TrackSeconds(input->streams[audio]);
    avformat_close_input(&input);
    return r;
}

void SleepUntil(double when) {
    const double left = when - hostbench::Now();
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--host") return RunHost(argv[2], argv[3], std::atoi(argv[4]));
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int rounds = 3, seconds = 10, factor = 3, audio = 0, loopCount = -1;
    std::string renderer = "default";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(4, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--factor") == 0 && i + 1 < argc)
            factor = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--loops") == 0 && i + 1 < argc)
            loopCount = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--audio") == 0 && i + 1 < argc)
            audio = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--gl") == 0)
            renderer = "gl";
        else if (std::strcmp(argv[i], "--soft") == 0)
            renderer = "soft";
        else {
            std::fprintf(stderr, "usage: record_bench [--rounds R] [--seconds S] [--factor F | --loops N] [--audio 0-3] [--gl|--soft]\n");
            return 1;
        }
    }
    if (!getenv("DISPLAY")) {
        std::fprintf(stderr, "record_bench: needs the test display (scripts/with-test-env)\n");
        return 1;
    }
    QTemporaryDir saves;
    e2e::ScreenContent content(0, 0, 1920, 1080, e2e::ScreenContent::Motion::kBusy);
    if (!content.Start()) return 1;
    qjtest::TestProcess host;
    if (!host.Start({argv[0], "--host", saves.path().toStdString() + "/", renderer, std::to_string(audio)})) return 1;
    std::string port;
    if (!host.WaitForPrefix("port=", port, 60000)) {
        std::fprintf(stderr, "record_bench: the program did not start hosting\n");
        return 1;
    }
    // The cores this process (and so the program, the viewer and the busy processes) may run on.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : hostbench::Cores();
    const int busy = loopCount >= 0 ? loopCount : factor * hostbench::Cores();
    std::printf("the program hosts 1920x1080 (%s view), one viewer, %d busy processes on %d of the machine's %d cores, "
                "%d rounds of %d s without and %d s with recording; load at the start %s\n",
                renderer.c_str(), busy, usable, hostbench::Cores(), rounds, seconds, seconds,
                hostbench::LoadAverage().c_str());
    hostbench::BusyLoops loops(busy);
    std::this_thread::sleep_for(std::chrono::seconds(2));

    ProbeProcess viewer;
    const double joinAt = hostbench::Now();
    // It plays until told to stop, however late its first picture comes.
    viewer.Start({Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port", port, "--name", "record",
                  "--seconds", std::to_string(rounds * 2 * seconds + 600)});
    const QJsonObject first = viewer.WaitEvent("first_picture", 60000);
    if (first.isEmpty()) {
        std::fprintf(stderr, "record_bench: the viewer got no picture\n");
        return 1;
    }
    const double firstAt = joinAt + first.value("ms").toDouble() / 1000;
    // Windows as [from, to) seconds after the viewer's first picture; with or without.
    struct Window {
        double from, to;
        bool recording;
        double wall = 0;
        double rate = -1;  // the viewer's pictures per second
    };
    std::vector<Window> windows;
    double at = hostbench::Now() - firstAt + 2;
    for (int round = 0; round < rounds; ++round) {
        for (bool recording : {false, true}) {
            SleepUntil(firstAt + at);
            double wall = 0;
            if (recording) {
                // The recording's wall time: from its recorder opening to the program
                // taking the stop, as the program's clock (the same as this one) saw them.
                std::string opened, stopAsked;
                host.WriteLine("start");
                const bool open = host.WaitForPrefix("record_opened=", opened, (seconds + 30) * 1000);
                SleepUntil(firstAt + at + seconds);
                host.WriteLine("stop");
                if (open && host.WaitForPrefix("record_stop_asked=", stopAsked, 30000))
                    wall = std::atof(stopAsked.c_str()) - std::atof(opened.c_str());
            }
            SleepUntil(firstAt + at + seconds);
            windows.push_back({at, at + seconds, recording, wall});
            at += seconds;
        }
    }
    // A little more, so that the last window's seconds are whole ones.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    viewer.Signal(SIGTERM);
    const QJsonObject summary = viewer.WaitEvent("summary", 60000);
    host.WriteLine("quit");
    host.Wait(30000);
    const QJsonArray secondSlots = summary.value("pictures_per_second").toArray();

    std::vector<double> without, with;
    int index = 0;
    for (Window& w : windows) {
        // Whole seconds inside the window, the one after a change of state left out.
        double sum = 0;
        int n = 0;
        for (int s = static_cast<int>(std::ceil(w.from)) + 1; s + 1 <= static_cast<int>(w.to) && s + 1 < secondSlots.size();
             ++s, ++n)
            sum += secondSlots[s].toDouble();
        const double rate = n ? sum / n : -1;
        w.rate = rate;
        (w.recording ? with : without).push_back(rate);
        std::printf("window %d, %s recording: %.1f pictures/s\n", ++index, w.recording ? "with" : "without", rate);
    }
    QStringList files = QDir(saves.path()).entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name);
    int fileIndex = 0;
    bool durationsMet = !files.isEmpty();
    bool soundMet = true;
    double keptLowest = -1;
    for (const Window& w : windows) {
        if (!w.recording) continue;
        if (fileIndex >= files.size()) break;
        const Recording r = ReadRecording((saves.path() + "/" + files[fileIndex++]).toStdString());
        const double off = r.seconds > 0 ? 100.0 * (r.seconds - w.wall) / w.wall : -100;
        durationsMet = durationsMet && std::abs(off) <= 2;
        const double filePerSecond = r.seconds > 0 ? r.pictures / r.seconds : 0.0;
        const double kept = w.rate > 0 ? 100 * filePerSecond / w.rate : -1;
        if (keptLowest < 0 || kept < keptLowest) keptLowest = kept;
        std::printf("recording %d: %d pictures (%.1f per second, %.0f %% of the live stream's), %.2f s long for %.2f s "
                    "of wall time (%+.1f %%)",
                    fileIndex, r.pictures, filePerSecond, kept, r.seconds, w.wall, off);
        if (r.soundSeconds >= 0) {
            const double apart = std::abs(r.soundSeconds - r.seconds);
            soundMet = soundMet && apart <= 0.5;
            std::printf(", sound %.2f s (%.2f s apart)", r.soundSeconds, apart);
        }
        std::printf("\n");
    }
    const double mWithout = hostbench::Median(without), mWith = hostbench::Median(with);
    std::printf("viewer pictures/s, median window: without %.1f, with recording %.1f = %.0f %% (goal >= 95 %%); "
                "pictures kept in the files, lowest: %.0f %% (goal >= 95 %%); "
                "file durations within 2 %%: %s; sound within 0.5 s of the pictures: %s\n",
                mWithout, mWith, mWithout > 0 ? 100 * mWith / mWithout : -1.0, keptLowest, durationsMet ? "yes" : "no",
                audio == 0 ? "no sound recorded" : soundMet ? "yes" : "no");
    std::printf("load at the end %s\n", hostbench::LoadAverage().c_str());
    return 0;
}

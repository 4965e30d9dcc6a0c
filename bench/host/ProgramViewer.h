// The program's own viewing window as a benchmark measures it: a child process runs the
// application object (as QJScreenShare runs it, with its settings in a private folder),
// joins a share and reports the CPU it used once the picture runs. With no renderer
// named the first-run default applies, as on a machine where the user chose nothing.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>

#include "DiscoveryServiceCheck.h"
#include "HostBench.h"
#include "MainWindow.h"
#include "ProgramStartup.h"
#include "QJScreenShare.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "corelink.h"

namespace hostbench {

// The benchmarks measure no discovery: the check that would otherwise open a modal
// message on a machine without the DNS-SD daemon is told that it runs.
class DiscoveryTakenForGranted : public DiscoveryServiceCheck {
public:
    bool DaemonAnswers() override { return true; }
    bool DaemonInstalled() override { return true; }
    bool LibraryLoads() override { return true; }
};

inline double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Child side: readies this process to run the program's application object as the
// program does, with settings of its own in a new folder `dir` (settingsText: its
// settings file, empty for a first run). The arguments stay valid for the process's life.
struct ProgramArgs {
    int argc;
    char** argv;
};
inline bool PrepareProgramProcess(qjtest::TempDir* dir, const char* tag, const std::string& settingsText,
                                  ProgramArgs* args) {
    if (!dir->Create(tag)) return false;
    setenv("XDG_CONFIG_HOME", dir->path().c_str(), 1);
    setenv("XDG_CACHE_HOME", dir->path().c_str(), 1);
    if (!settingsText.empty()) std::ofstream(dir->path() + "/QJScreenShare.conf") << settingsText;
    static char name[] = "QJScreenShare";
    static char* argv[] = {name, nullptr};
    static int argc = 1;
    bg::InitBridge(argc, argv);
    ProgramStartup::ApplyIdentity();
    bg::SetModuleFolder(QJ_PROGRAM_DIR);
    *args = ProgramArgs{argc, argv};
    return true;
}

// The settings line that picks the view: renderer "default" (the first run's), "gl" or "soft".
inline std::string RendererSetting(const std::string& renderer) {
    if (renderer == "default") return std::string();
    return std::string("Video.OpenGL=") + (renderer == "gl" ? "1" : "0") + "\n";
}

// Child side. renderer: "default", "gl" or "soft"; position "X,Y" moves the window there
// (empty: where the window manager puts it). Prints "viewer_window=WxH" once the window
// shows the share, then "viewer_cpu_percent=P". Returns the exit code.
inline int RunProgramViewer(const std::string& renderer, int port, int seconds, const std::string& position = "") {
    qjtest::TempDir dir;
    ProgramArgs args{};
    if (!PrepareProgramProcess(&dir, "qj-host-bench-viewer", RendererSetting(renderer), &args)) return 2;
    double percent = -1;
    {
        QJScreenShare app(args.argc, args.argv);
        app.SetDiscoveryServiceCheck(std::make_unique<DiscoveryTakenForGranted>());
        QTimer::singleShot(100, &app, [&] {
            app.JoinShare(QStringLiteral("127.0.0.1"), quint16(port), QStringLiteral("bench"));
            if (!app.IsViewing()) {
                QCoreApplication::exit(3);
                return;
            }
            int x = 0, y = 0;
            if (app.GetMainWindow() && std::sscanf(position.c_str(), "%d,%d", &x, &y) == 2)
                app.GetMainWindow()->move(x, y);
            // The first pictures and the decoder's start-up are not what is measured.
            QTimer::singleShot(3000, &app, [&] {
                if (QWidget* window = app.GetMainWindow())
                    std::printf("viewer_window=%dx%d\n", window->width(), window->height());
                std::fflush(stdout);
                const double cpu0 = OwnCpuSeconds(), wall0 = Now();
                QTimer::singleShot(seconds * 1000, &app, [&, cpu0, wall0] {
                    percent = 100.0 * (OwnCpuSeconds() - cpu0) / (Now() - wall0);
                    QCoreApplication::exit(0);
                });
            });
        });
        if (app.exec() != 0) return 3;
        app.CloseSession();
    }
    std::printf("viewer_cpu_percent=%.2f\n", percent);
    std::fflush(stdout);
    return 0;
}

// Parent side: runs `self --viewer RENDERER PORT SECONDS [X,Y]` and reads its figures;
// the window's size goes to *size when asked for.
inline double ProgramViewerPercent(const char* self, const std::string& renderer, int port, int seconds,
                                   std::string* size = nullptr, const std::string& position = "") {
    qjtest::TestProcess child;
    std::vector<std::string> argv = {self, "--viewer", renderer, std::to_string(port), std::to_string(seconds)};
    if (!position.empty()) argv.push_back(position);
    if (!child.Start(argv)) return -1;
    std::string value;
    if (!child.WaitForPrefix("viewer_window=", value, 60000)) return -1;
    if (size) *size = value;
    if (!child.WaitForPrefix("viewer_cpu_percent=", value, (seconds + 60) * 1000)) return -1;
    child.Wait(20000);
    return std::atof(value.c_str());
}

}  // namespace hostbench

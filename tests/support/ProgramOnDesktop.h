// The real QJScreenShare on a desktop of a test's own (tests/support/PrivateDesktop.h),
// to be driven by X input: settings, caches, temporary files and helper channels in a
// fresh folder of its own, the inspector plugin loaded (InspectorClient tells where its
// widgets are), its output kept in a log. Start returns once the main window shows and
// the notice about the LAN's discovery service (there is no system bus, so it always
// comes) is closed. Users link Qt Widgets and Network and libX11 (XDoTool.h).
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QProcess>
#include <QString>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "InspectorClient.h"
#include "PrivateDesktop.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "WaitUntil.h"
#include "XDoTool.h"

namespace qjtest {

class ProgramOnDesktop {
public:
    struct Options {
        std::string prefix = "qj-program";  // of the program's folder under /tmp
        std::string scale;                  // QT_SCALE_FACTOR; the program's own when empty
        std::string settings;               // lines of its settings file (QJScreenShare.conf)
        std::vector<std::string> folders;   // more folders to make in its folder
        std::vector<std::string> env;       // more of its environment ("NAME=value")
        // A command the program is started through, which ends by running the command
        // line that follows it with exec (so the program keeps its process id); e.g.
        // unshare, for a mount namespace of its own.
        std::vector<std::string> launcher;
        // The program file started; the build's QJScreenShare when empty.
        std::string program;
    };

    ~ProgramOnDesktop() { Stop(); }

    // Empty when the program shows its main window, else what failed. The private
    // desktop becomes this process's DISPLAY.
    std::string Start(const Options& options) {
        if (!desktop_.Start(1920, 1080, /*compositor=*/false)) return desktop_.error();
        desktop_.Use();
        if (!home_.Create(options.prefix)) return "no folder for the program";
        std::vector<std::string> folders = {"config", "cache", "tmp", "pipes"};
        folders.insert(folders.end(), options.folders.begin(), options.folders.end());
        for (const std::string& sub : folders)
            if (::mkdir(Path(sub).c_str(), 0700) != 0) return "cannot make " + Path(sub);
        std::ofstream(Path("config/QJScreenShare.conf")) << options.settings;
        log_ = Path("program.log");
        const std::string socket = Path("inspect.sock");
        inspector_.SetSocket(socket);
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + Path("config"), "XDG_CACHE_HOME=" + Path("cache"),
                                        "TMPDIR=" + Path("tmp"), "QJ_PIPE_DIR=" + Path("pipes"),
                                        // No system bus, so no DNS-SD daemon: the program says so
                                        // the same way on every machine.
                                        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + Path("no-system-bus")};
        if (!options.scale.empty()) env.push_back("QT_SCALE_FACTOR=" + options.scale);
        env.insert(env.end(), options.env.begin(), options.env.end());
        for (const auto& [name, value] : InspectorClient::ProgramEnv(socket, QJ_TESTS_BIN_DIR))
            env.push_back(name + "=" + value);
        // Its output goes to a log: nobody reads a pipe while it runs.
        std::vector<std::string> argv = options.launcher;
        for (const std::string& arg : {std::string("/bin/sh"), std::string("-c"),
                                       "exec \"$@\" >>'" + log_ + "' 2>&1", std::string("sh"),
                                       options.program.empty() ? std::string(QJ_PROGRAM_DIR) + "/QJScreenShare"
                                                               : options.program})
            argv.push_back(arg);
        if (!program_.Start(argv, env))
            return "cannot start QJScreenShare";
        InspectedWidget main;
        if (!inspector_.WaitWidget("MainWindow", &main, 30000)) return "the main window did not show";
        // Read and closed (clicked again should the first click meet it before it takes input).
        const auto inNotice = [](const InspectedWidget& w) { return w.windowClass == "MessageBoxDialog"; };
        InspectedWidget notice;
        if (!inspector_.WaitWidget("pushButton_ok", &notice, 30000, inNotice))
            return "no message about the missing discovery service";
        for (int click = 0; click < 5 && inspector_.Visible("MessageBoxDialog"); ++click) {
            if (!ClickOn("pushButton_ok", inNotice)) return "cannot click the notice";
            WaitUntil([&] { return !inspector_.Visible("MessageBoxDialog"); }, 2000);
        }
        return inspector_.Visible("MessageBoxDialog") ? "the notice did not close" : "";
    }

    // Ends the program (and prints the end of its log when asked), then the desktop.
    void Stop(bool printLog = false) {
        if (printLog) std::printf("---- program log (end)\n%s\n", LogTail(6000).c_str());
        if (program_.Pid() > 0) {
            program_.Kill(SIGTERM);
            if (program_.Wait(15000) == -1) program_.Kill(SIGKILL);
            program_.Stop();
        }
        desktop_.Stop();
    }

    // Clicks the middle of a visible widget of the program once its window stands still.
    bool ClickOn(const std::string& key, const std::function<bool(const InspectedWidget&)>& want = nullptr) {
        InspectedWidget widget;
        return inspector_.WaitSettled(key, &widget, 10000, want) && ClickAt(QPoint(widget.cx(), widget.cy()));
    }

    // Shares the whole desktop under a name, as a user does from the home page; empty once
    // the session page shows, else what failed.
    std::string ShareDesktop(const QString& name) {
        if (!ClickOn("lineEdit_create_share")) return "no share name field";
        if (!XDo({"key", "ctrl+a"}) || !XDo({"type", "--delay", "20", name})) return "cannot type the name";
        if (!ClickOn("pushButton_create_share")) return "no create button";
        if (!ClickOn("pushButton_share")) return "no source chooser";
        InspectedWidget end;
        return inspector_.WaitWidget("pushButton_exit_meeting", &end, 20000) ? "" : "the share did not start";
    }

    // Writes a picture of the whole private screen to file; false when it could not.
    bool Screenshot(const std::string& file) const {
        return QDir().mkpath(QString::fromStdString(file.substr(0, file.rfind('/')))) &&
               QProcess::execute(QStringLiteral(QJ_TESTS_BIN_DIR "/qj-screenshot"), {QString::fromStdString(file)}) == 0;
    }

    std::string LogTail(size_t bytes) const {
        std::ifstream in(log_);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        return text.substr(text.size() > bytes ? text.size() - bytes : 0);
    }

    // A file or folder in the program's own folder.
    std::string Path(const std::string& name) const { return home_.path() + "/" + name; }
    InspectorClient& inspector() { return inspector_; }
    TestProcess& process() { return program_; }
    const PrivateDesktop& desktop() const { return desktop_; }

private:
    PrivateDesktop desktop_;
    TempDir home_;
    TestProcess program_;
    InspectorClient inspector_;
    std::string log_;
};

}  // namespace qjtest

// A hosting qj-host-probe that records, on an X server of the test's own whose whole
// screen scrolls (so that every captured picture is new), with the system's sound as
// its sound source (or none). Its save folder may be a small tmpfs of its own, mounted
// in a mount namespace of the probe's alone (unshare -m): a disk that fills in seconds
// without touching the machine's; the test then reads the files through the probe's
// root (/proc/PID/root) while the probe runs.
// QJ_PROGRAM_DIR in the environment points at another build's programs, to measure
// an earlier recorder with the same test.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PrivateDesktop.h"
#include "RecordingFiles.h"
#include "ProbeProcess.h"
#include "SanitizerRuntime.h"
#include "ScreenContent.h"
#include "TempDir.h"
#include "TestProcess.h"

namespace recordtest {

inline std::string ProgramDir() {
    const char* dir = std::getenv("QJ_PROGRAM_DIR");
    return dir && *dir ? dir : QJ_PROGRAM_DIR;
}

class RecordingHost {
public:
    ~RecordingHost() { KillAll(); }

    struct Options {
        int audio = 2;  // the probe's sound source: 2 the system's sound, 0 none
        // The save folder is a tmpfs of this size ("2m") in a mount namespace of the
        // probe's own; empty: a plain folder.
        std::string privateDiskSize;
    };

    // Whether this machine lets a test make a mount namespace with a tmpfs in it.
    static bool CanMountPrivateDisk() {
        qjtest::TestProcess probe;
        if (!probe.Start({qjtest::PrivateDesktop::Which("unshare"), "-m", "/bin/sh", "-c",
                          "mount -t tmpfs -o size=64k qj-record-probe /mnt && echo mounted"}))
            return false;
        std::string line;
        const bool mounted = probe.ReadLine(line, 10000) && line == "mounted";
        probe.Wait(10000);
        return mounted;
    }

    // A screen of width x height. Empty on success, else what failed.
    std::string Start(int width, int height) { return Start(width, height, Options()); }
    std::string Start(int width, int height, const Options& options) {
        if (!desktop_.StartBare(width, height)) return "no X server: " + desktop_.error();
        desktop_.Use();
        content_ = std::make_unique<e2e::ScreenContent>(0, 0, width, height, e2e::ScreenContent::Motion::kBusy);
        if (!content_->Start()) return "cannot draw on the X server";
        if (!folder_.Create("qj-record-host") || !pipes_.Create("qj-record-pipes")) return "no folders";
        // On a busy machine (a sanitizer build's above all) a start may take longer than
        // the host allows: it says so and ends, and is started again, as a user would
        // start a share again. Each try has channels of its own.
        std::string port;
        bool hosting = false;
        for (int attempt = 0; attempt < 3 && !hosting; ++attempt) {
            const std::string pipes = pipes_.path() + "/" + std::to_string(attempt);
            if (::mkdir(pipes.c_str(), 0700) != 0) return "no folders";
            std::vector<std::string> argv = {ProgramDir() + "/qj-host-probe", "--name", "recording", "--audio",
                                             std::to_string(options.audio), "--record", folder_.path()};
            if (!options.privateDiskSize.empty()) {
                // unshare and sh exec the probe in turn: its pid is the one started here.
                argv.insert(argv.begin(),
                            {qjtest::PrivateDesktop::Which("unshare"), "-m", "/bin/sh", "-c",
                             "mount -t tmpfs -o size=\"$1\" qj-record-disk \"$2\" && shift 2 && exec \"$@\"", "sh",
                             options.privateDiskSize, folder_.path()});
            }
            if (!probe_.Start(argv, {"QJ_PIPE_DIR=" + pipes}))
                return "cannot start qj-host-probe";
            hosting = probe_.WaitLinePrefix("port=", &port, 60000 * qjtest::kSanitizerTimeScale);
            if (!hosting && !probe_.Exited()) return "the probe did not start hosting";
        }
        if (!hosting) return "the probe did not start hosting in three tries";
        privateDisk_ = !options.privateDiskSize.empty();
        const QJsonObject started = probe_.WaitEvent("started", 10000);
        helpers_ = {static_cast<pid_t>(started.value("relay_pid").toInt()),
                    static_cast<pid_t>(started.value("filehost_pid").toInt())};
        return std::string();
    }

    // Starts a recording (retried while the host has no picture yet); its file, or "".
    std::string StartRecording() {
        for (int attempt = 0; attempt < 40; ++attempt) {
            const size_t from = probe_.Events().size();
            probe_.Command({{"cmd", "record_start"}});
            const QJsonObject outcome = probe_.WaitEvent(
                [](const QJsonObject& e) { return e.value("event").toString() == "record"; }, 20000, from);
            if (outcome.value("state").toString() == "started") return outcome.value("path").toString().toStdString();
            if (outcome.value("state").toString() != "failed") return std::string();
            probe_.Poll(250);
        }
        return std::string();
    }

    // Stops the recording; the completion event, or an empty object.
    QJsonObject StopRecording(int timeoutMs) {
        const size_t from = probe_.Events().size();
        probe_.Command({{"cmd", "record_stop"}});
        return probe_.WaitEvent(
            [](const QJsonObject& e) {
                return e.value("event").toString() == "record" && e.value("state").toString() == "completed";
            },
            timeoutMs, from);
    }

    // As a crash or a power cut would: nothing of the host gets to finish anything.
    void KillAll() {
        if (probe_.Pid() > 0) kill(probe_.Pid(), SIGKILL);
        for (pid_t helper : helpers_)
            if (helper > 0) kill(helper, SIGKILL);
        helpers_.clear();
        if (probe_.Pid() > 0) probe_.Wait(10000);
    }

    const std::string& Folder() const { return folder_.path(); }
    // A path of the probe's as this process reaches it: through the probe's root while
    // the save folder is a disk of the probe's own.
    std::string Seen(const std::string& path) const {
        return privateDisk_ ? "/proc/" + std::to_string(probe_.Pid()) + "/root" + path : path;
    }
    e2e::ProbeProcess& Probe() { return probe_; }

private:
    qjtest::PrivateDesktop desktop_;
    std::unique_ptr<e2e::ScreenContent> content_;
    qjtest::TempDir folder_;
    qjtest::TempDir pipes_;
    e2e::ProbeProcess probe_;
    std::vector<pid_t> helpers_;
    bool privateDisk_ = false;
};

}  // namespace recordtest

// A hosting qj-host-probe that records, on an X server of the test's own whose whole
// screen scrolls (so that every captured picture is new), with the system's sound as
// its sound source.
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

    // A screen of width x height. Empty on success, else what failed.
    std::string Start(int width, int height) {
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
            if (!probe_.Start({ProgramDir() + "/qj-host-probe", "--name", "recording", "--audio", "2", "--record",
                               folder_.path()},
                              {"QJ_PIPE_DIR=" + pipes}))
                return "cannot start qj-host-probe";
            hosting = probe_.WaitLinePrefix("port=", &port, 60000 * qjtest::kSanitizerTimeScale);
            if (!hosting && !probe_.Exited()) return "the probe did not start hosting";
        }
        if (!hosting) return "the probe did not start hosting in three tries";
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

private:
    qjtest::PrivateDesktop desktop_;
    std::unique_ptr<e2e::ScreenContent> content_;
    qjtest::TempDir folder_;
    qjtest::TempDir pipes_;
    e2e::ProbeProcess probe_;
    std::vector<pid_t> helpers_;
};

}  // namespace recordtest

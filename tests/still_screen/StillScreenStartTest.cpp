// A still screen's share, from a host's very start: each run has an X server of its own,
// fresh as `Xvfb :N -screen 0 1280x720x24` starts (nothing drawn, no window manager,
// resetting whenever its last client leaves), a fresh headless host sharing the whole
// desktop and one viewer that joins 0-3 s after the host printed its port. Every run's
// viewer must show a picture within a second of its join.
//
// 20 runs; QJ_STILL_SCREEN_RUNS=N runs N (more to hunt a rare fault, fewer by hand).
#include "GstWebrtcUtil.h"
#include "ProbeProcess.h"
#include "PrivateDesktop.h"
#include "SanitizerRuntime.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <utility>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultRuns = 20;
constexpr int kFirstPictureLimitMs = 1000;
constexpr int kViewerSeconds = 2;

int Runs() {
    const char* text = std::getenv("QJ_STILL_SCREEN_RUNS");
    const int runs = text ? std::atoi(text) : 0;
    return runs > 0 ? runs : kDefaultRuns;
}

std::string ProgramPath(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

struct RunResult {
    int pictures = 0;
    int firstPictureMs = -1;
    std::string timeline;  // the viewer's steps, ms since its join began
};

// One run; false (with the reason in *error) when it could not be carried out at all.
bool RunOnce(int run, RunResult* result, std::string* error) {
    qjtest::PrivateDesktop server;
    if (!server.StartBare(1280, 720)) {
        *error = "X server: " + server.error();
        return false;
    }
    qjtest::TempDir pipes;
    if (!pipes.Create("qj-still")) {
        *error = "temporary folder";
        return false;
    }
    const std::vector<std::string> env = {"DISPLAY=" + server.display(), "QJ_PIPE_DIR=" + pipes.path()};
    e2e::ProbeProcess host;
    if (!host.Start({ProgramPath("qj-host-probe"), "--name", "Still", "--source", "desktop"}, env)) {
        *error = "qj-host-probe did not start";
        return false;
    }
    std::string port;
    if (!host.WaitLinePrefix("port=", &port, 30000 * qjtest::kSanitizerTimeScale)) {
        *error = "the host did not start";
        return false;
    }
    // The viewer comes 0-3 s after the host started; the host's lines are read meanwhile.
    host.Poll((run % 4) * 1000);
    e2e::ProbeProcess viewer;
    if (!viewer.Start({ProgramPath("qj-viewer-probe"), "--host", "127.0.0.1", "--port", port, "--name", "Pupil",
                       "--seconds", std::to_string(kViewerSeconds)},
                      env)) {
        *error = "qj-viewer-probe did not start";
        return false;
    }
    const QJsonObject summary = viewer.WaitEvent("summary", (kViewerSeconds + 20) * 1000 * qjtest::kSanitizerTimeScale);
    if (summary.isEmpty()) {
        *error = "the viewer never finished";
        return false;
    }
    result->pictures = summary.value("pictures").toInt();
    result->firstPictureMs = summary.value("first_picture_ms").toInt(-1);
    const QJsonObject steps = summary.value("timeline").toObject();
    std::vector<std::pair<int, std::string>> ordered;
    for (auto it = steps.begin(); it != steps.end(); ++it) ordered.emplace_back(it.value().toInt(), it.key().toStdString());
    std::sort(ordered.begin(), ordered.end());
    for (const auto& step : ordered) result->timeline += " " + step.second + " " + std::to_string(step.first);
    host.CloseInput();
    host.Wait(10000);
    return true;
}

TEST(StillScreenStart, EveryFreshHostsStillScreenReachesItsViewerWithinASecond) {
    // The plugin registry of a fresh environment is built by the first process that
    // starts GStreamer (seconds, tens of them on a busy machine); built here, not within
    // the first host's start.
    ASSERT_TRUE(qjgst::EnsureGstInit());
    const int runs = Runs();
    const int limitMs = kFirstPictureLimitMs * qjtest::kSanitizerTimeScale;
    std::vector<int> firstPictures;
    int passed = 0;
    for (int run = 0; run < runs; ++run) {
        RunResult result;
        std::string error;
        ASSERT_TRUE(RunOnce(run, &result, &error)) << "run " << run + 1 << ": " << error;
        const bool ok = result.pictures > 0 && result.firstPictureMs >= 0 && result.firstPictureMs <= limitMs;
        passed += ok;
        if (result.firstPictureMs >= 0) firstPictures.push_back(result.firstPictureMs);
        std::printf("run %d (joined %d s after the port): first picture %d ms, %d pictures%s\n   %s\n", run + 1,
                    run % 4, result.firstPictureMs, result.pictures, ok ? "" : "  <-- FAILED", result.timeline.c_str());
        std::fflush(stdout);
        EXPECT_GT(result.pictures, 0) << "run " << run + 1 << ": nothing reached the viewer";
        EXPECT_GE(result.firstPictureMs, 0) << "run " << run + 1;
        EXPECT_LE(result.firstPictureMs, limitMs) << "run " << run + 1;
    }
    std::sort(firstPictures.begin(), firstPictures.end());
    if (!firstPictures.empty())
        std::printf("%d of %d runs passed; first picture min %d, median %d, max %d ms\n", passed, runs,
                    firstPictures.front(), firstPictures[firstPictures.size() / 2], firstPictures.back());
}

}  // namespace

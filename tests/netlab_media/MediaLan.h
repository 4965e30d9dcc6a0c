// The share on a classroom's LAN (tests/support/LanLab.h) for the tests here: the real
// host (qj-host-probe with its relay) on one PC and the real viewer (qj-viewer-probe) on
// a pupil's PC, each inside its node with the node's LAN adapter as on a real PC.
#pragma once

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "LanLab.h"
#include "ProbeProcess.h"
#include "SanitizerRuntime.h"
#include "ScreenContent.h"
#include "TempDir.h"
#include "TimeUtil.h"

namespace medialan {

using qjtest::LanDirection;
using qjtest::LanLab;

inline std::string ProgramPath(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

// The part of the screen the host shares: a busy picture, as a lesson's video is.
constexpr int kX = 100, kY = 100, kWidth = 960, kHeight = 540;

class MediaLanTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = LanLab::Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display to share";
        ASSERT_EQ(lab_.Start(), "");
        std::string error;
        host_ = lab_.AddNode("host", false, &error);
        ASSERT_TRUE(host_) << error;
        pupil_ = lab_.AddNode("pupil", false, &error);
        ASSERT_TRUE(pupil_) << error;
        ASSERT_TRUE(pipes_.Create("qj-medialan"));
        content_ = std::make_unique<e2e::ScreenContent>(kX, kY, kWidth, kHeight, e2e::ScreenContent::Motion::kBusy);
        ASSERT_TRUE(content_->Start());
        hostProbe_ = std::make_unique<e2e::ProbeProcess>();
        const std::string source = "rect:" + std::to_string(kX) + "," + std::to_string(kY) + "," +
                                   std::to_string(kWidth) + "," + std::to_string(kHeight);
        std::vector<std::string> argv = {ProgramPath("qj-host-probe"), "--name", "Lesson", "--source", source};
        // The system's sound besides the picture.
        if (shareSound_) argv.insert(argv.end(), {"--audio", "2"});
        ASSERT_TRUE(StartIn(hostProbe_.get(), *host_, argv));
        ASSERT_TRUE(hostProbe_->WaitLinePrefix("port=", &port_, 60000 * qjtest::kSanitizerTimeScale))
            << "hosting did not start";
    }

    // argv inside the node with a /run of its own (no DNS-SD registration leaves the test),
    // not confined to loopback, on the node's LAN adapter as on a real PC.
    bool StartIn(e2e::ProbeProcess* probe, const LanLab::Node& node, std::vector<std::string> argv,
                 const std::vector<std::string>& env = {}) {
        std::vector<std::string> all = {"QJ_LOOPBACK_ONLY=0", "QJ_TEST_ADMIT_ADAPTERS=lan0", "QJ_PIPE_DIR=" + pipes_.path(),
                                        "AVAHI_COMPAT_NOWARN=1"};
        all.insert(all.end(), env.begin(), env.end());
        return probe->Start(node.EnterWithOwnRun(argv), all);
    }

    // The pupil joins and watches for `seconds`; waits for the first picture. `extra`
    // goes on the viewer's command line, `env` into its environment.
    void Watch(int seconds, const std::vector<std::string>& extra = {}, const std::vector<std::string>& env = {}) {
        viewer_ = std::make_unique<e2e::ProbeProcess>();
        std::vector<std::string> argv = {ProgramPath("qj-viewer-probe"), "--host", host_->address, "--port", port_,
                                         "--name", "Pupil", "--seconds", std::to_string(seconds)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(StartIn(viewer_.get(), *pupil_, argv, env));
        ASSERT_FALSE(viewer_->WaitEvent("first_picture", 30000 * qjtest::kSanitizerTimeScale).isEmpty())
            << "the pupil saw no picture";
    }

    // Lets a fault last `ms` (the scenario's own time, not a wait for something to
    // happen), reading the viewer's events meanwhile.
    void Last(int ms) {
        const int64_t end = NowMs() + ms;
        for (int64_t left = ms; left > 0 && !viewer_->Exited(); left = end - NowMs())
            viewer_->Poll(static_cast<int>(std::min<int64_t>(left, 200)));
    }

    QJsonObject Summary(int seconds) {
        return viewer_->WaitEvent("summary", (seconds + 30) * 1000 * qjtest::kSanitizerTimeScale);
    }

    static void Print(const char* what, const QJsonObject& summary) {
        std::printf("%s: %d pictures, %d freezes (%d ms, longest %d ms), video %s\n", what,
                    summary.value("pictures").toInt(), summary.value("freezes").toInt(),
                    summary.value("freeze_ms").toInt(), summary.value("longest_freeze_ms").toInt(),
                    QJsonDocument(summary.value("video").toObject()).toJson(QJsonDocument::Compact).constData());
    }

    bool shareSound_ = false;  // set by a test's constructor
    LanLab lab_;
    LanLab::Node* host_ = nullptr;
    LanLab::Node* pupil_ = nullptr;
    qjtest::TempDir pipes_;
    std::unique_ptr<e2e::ScreenContent> content_;
    std::unique_ptr<e2e::ProbeProcess> hostProbe_;
    std::unique_ptr<e2e::ProbeProcess> viewer_;
    std::string port_;
};

}  // namespace medialan

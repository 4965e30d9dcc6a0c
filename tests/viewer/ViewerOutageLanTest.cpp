// A pupil's link that goes down and comes back, on the test LAN (tests/support/LanLab.h):
// the real host with its relay on one node, qj-viewer-probe on another, and the pupil's
// bridge port dropping everything for the outage. The viewer must get the picture back
// by itself: through the same connection after an outage the media path outlives, and by
// joining the share again after a longer one.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LanLab.h"
#include "ProbeProcess.h"
#include "SanitizerRuntime.h"
#include "ScreenPattern.h"
#include "TempDir.h"

using e2e::ProbeProcess;

namespace {

constexpr int kScale = qjtest::kSanitizerTimeScale;
// Where the host's picture is drawn: a corner of the shared display no other test uses.
constexpr int kX = 1500, kY = 780, kWidth = 320, kHeight = 240;

std::string Program(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

class ViewerOutageLanTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = qjtest::LanLab::Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (run under scripts/with-test-env)";
        for (const char* program : {"qj-host-probe", "qj-viewer-probe", "relaycast_win", "filehost_win"})
            if (!QFileInfo(QString::fromStdString(Program(program))).isExecutable())
                GTEST_SKIP() << program << " is not built in " << QJ_PROGRAM_DIR;
        ASSERT_EQ(lab_.Start(), "");
        host_ = lab_.AddNode("host");
        pupil_ = lab_.AddNode("pupil");
        ASSERT_TRUE(host_ && pupil_);
        ASSERT_TRUE(pipes_.Create("qj-outage"));
        ASSERT_TRUE(pattern_.Start());
        // The relay keeps a silent viewer for 35 s, as the host keeps a silent member.
        const std::vector<std::string> env = {"QJ_LOOPBACK_ONLY=0", "QJ_TEST_ADMIT_ADAPTERS=lan0",
                                              "QJ_PIPE_DIR=" + pipes_.path(), "QJ_RELAY_SILENCE_MS=35000"};
        ASSERT_TRUE(hostProbe_.Start(host_->Enter({Program("qj-host-probe"), "--name", "outage", "--source",
                                                   "rect:" + std::to_string(kX) + "," + std::to_string(kY) + "," +
                                                       std::to_string(kWidth) + "," + std::to_string(kHeight),
                                                   "--bitrate", "400000"}),
                                     env));
        std::string port;
        ASSERT_TRUE(hostProbe_.WaitLinePrefix("port=", &port, 30000 * kScale));
        ASSERT_TRUE(viewer_.Start(pupil_->Enter({Program("qj-viewer-probe"), "--host", host_->address, "--port", port,
                                                 "--name", "pupil", "--seconds", "600"}),
                                  env));
        ASSERT_FALSE(viewer_.WaitEvent("first_picture", 20000 * kScale).isEmpty()) << "no picture";
    }

    // The pupil's link is down for outageMs; returns how long after it came back the
    // viewer showed pictures again (-1: not within limitMs), with the event in *resumed.
    qint64 Outage(int outageMs, int limitMs, QJsonObject* resumed) {
        const size_t from = viewer_.Events().size();
        lab_.SetOutage(*pupil_, true);
        viewer_.Poll(outageMs);
        lab_.SetOutage(*pupil_, false);
        QElapsedTimer back;
        back.start();
        *resumed = viewer_.WaitEvent("resumed", limitMs, from);
        return resumed->isEmpty() ? -1 : back.elapsed();
    }

    int HostEvents(const char* name) {
        hostProbe_.Poll(500);
        return hostProbe_.Count([&](const QJsonObject& e) { return e.value("event").toString() == name; });
    }

    qjtest::LanLab lab_;
    qjtest::LanLab::Node* host_ = nullptr;
    qjtest::LanLab::Node* pupil_ = nullptr;
    qjtest::TempDir pipes_;
    e2e::ScreenPattern pattern_{kX, kY, kWidth, kHeight};
    ProbeProcess hostProbe_;
    ProbeProcess viewer_;
};

// 28 s is within what the media path outlives (ICE consent lasts 30 s) and what the host
// and the relay keep a silent member for: the same play connection shows pictures again
// once the link is back, with no new play and no new join, and the host never let the
// member go.
TEST_F(ViewerOutageLanTest, AfterA28SecondOutageTheSameConnectionShowsPicturesAgain) {
    QJsonObject resumed;
    const qint64 back = Outage(28000, 15000 * kScale, &resumed);
    ASSERT_GE(back, 0) << "no pictures after the link came back";
    printf("pictures again %lld ms after a 28 s outage\n", static_cast<long long>(back));
    EXPECT_LE(back, 5000 * kScale);
    EXPECT_EQ(resumed.value("replays").toInt(), 0);
    EXPECT_EQ(resumed.value("rejoins").toInt(), 0);
    EXPECT_EQ(HostEvents("left"), 0) << "the host let the member go";
    EXPECT_EQ(HostEvents("joined"), 1);
}

// 45 s is longer than the relay and the host keep a silent member: the old play
// connection is gone for good, and the viewer joins the share again by itself, under
// the same name, within 5 s of the link's return; nothing ended its session meanwhile.
TEST_F(ViewerOutageLanTest, AfterA45SecondOutageTheViewerHasJoinedAgainWithin5Seconds) {
    QJsonObject resumed;
    const qint64 back = Outage(45000, 30000 * kScale, &resumed);
    ASSERT_GE(back, 0) << "no pictures after the link came back";
    EXPECT_LE(back, 5000 * kScale);
    EXPECT_GE(resumed.value("rejoins").toInt(), 1);
    EXPECT_TRUE(viewer_.WaitEvent("session_closed", 0).isEmpty());
    EXPECT_FALSE(viewer_.WaitEvent("interrupted", 0).isEmpty());
    printf("pictures again %lld ms after a 45 s outage\n", static_cast<long long>(back));
    // The host let the old membership go and took the new one.
    EXPECT_EQ(HostEvents("joined"), 2);
}

}  // namespace

// The viewer's own recovery through the real programs on loopback: qj-host-probe shares
// a changing pattern, relaycast_win fans it out and qj-viewer-probe watches. Pictures are
// stopped by freezing the relay (SIGSTOP), which leaves every connection claiming to be
// up: the watchdog is what notices. What the viewer does about it, and how the host's
// end of the share and its disappearance reach the viewer, is read from the probes'
// events.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ProbeProcess.h"
#include "SanitizerRuntime.h"
#include "ScreenPattern.h"
#include "TempDir.h"

using e2e::ProbeProcess;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kScale = qjtest::kSanitizerTimeScale;

std::string Program(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

int ExitCode(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

bool Named(const QJsonObject& event, const char* name) { return event.value("event").toString() == name; }

class ViewerRecoveryEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (run under scripts/with-test-env)";
        for (const char* program : {"qj-host-probe", "qj-viewer-probe", "relaycast_win", "filehost_win"})
            if (!QFileInfo(QString::fromStdString(Program(program))).isExecutable())
                GTEST_SKIP() << program << " is not built in " << QJ_PROGRAM_DIR;
        ASSERT_TRUE(pattern_.Start());
        // Helper channels of this host's own: a killed host's helpers must not meet the next.
        ASSERT_TRUE(pipes_.Create("qj-recovery"));
        ASSERT_TRUE(host_.Start({Program("qj-host-probe"), "--name", "recovery", "--source",
                                 "rect:0,0," + std::to_string(kWidth) + "," + std::to_string(kHeight), "--bitrate",
                                 "400000"},
                                {"QJ_PIPE_DIR=" + pipes_.path()}));
        std::string port;
        ASSERT_TRUE(host_.WaitLinePrefix("port=", &port, 30000 * kScale));
        port_ = std::atoi(port.c_str());
        const QJsonObject started = host_.WaitEvent("started", 5000);
        relay_ = started.value("relay_pid").toInt();
        fileHost_ = started.value("filehost_pid").toInt();
        ASSERT_GT(relay_, 0);
    }

    void TearDown() override {
        if (relay_ > 0) kill(relay_, SIGCONT);
        // The helpers of a host that was killed are left to us.
        if (hostKilled_) {
            for (int helper : {relay_, fileHost_})
                if (helper > 0) kill(helper, SIGKILL);
        }
    }

    // A viewer that plays until stopped, whose first picture has come.
    void StartViewer(const std::vector<std::string>& env = {}) {
        ASSERT_TRUE(viewer_.Start({Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port", std::to_string(port_),
                                   "--name", "pupil", "--seconds", "600"},
                                  env));
        ASSERT_FALSE(viewer_.WaitEvent("first_picture", 20000 * kScale).isEmpty()) << "no picture";
    }

    int HostEvents(const char* name) { return host_.Count([&](const QJsonObject& e) { return Named(e, name); }); }

    e2e::ScreenPattern pattern_{0, 0, kWidth, kHeight};
    qjtest::TempDir pipes_;
    ProbeProcess host_;
    ProbeProcess viewer_;
    int port_ = 0;
    int relay_ = 0;
    int fileHost_ = 0;
    bool hostKilled_ = false;
};

// Pictures stop for a few seconds while the connection stays up: the viewer says it is
// interrupted soon after the last picture and, once the relay sends again, shows
// pictures on the same connection, with no new play and no new join; the host kept
// the member all along. The host then ends the share, and the viewer knows it at once.
TEST_F(ViewerRecoveryEndToEndTest, StoppedPicturesAreAnInterruptionTheSameConnectionRecoversFrom) {
    StartViewer();
    ASSERT_EQ(kill(relay_, SIGSTOP), 0);
    const QJsonObject interrupted = viewer_.WaitEvent("interrupted", 10000 * kScale);
    ASSERT_FALSE(interrupted.isEmpty()) << "pictures stopped and nothing noticed";
    // Told once the pictures have stopped for longer than the watchdog's 3 s.
    EXPECT_GE(interrupted.value("ms").toInt() - interrupted.value("since_ms").toInt(), 3000);
    EXPECT_LT(interrupted.value("ms").toInt() - interrupted.value("since_ms").toInt(), 3000 + 2000 * kScale);
    ASSERT_EQ(kill(relay_, SIGCONT), 0);
    const QJsonObject resumed = viewer_.WaitEvent("resumed", 10000 * kScale);
    ASSERT_FALSE(resumed.isEmpty()) << "no pictures after the relay came back";
    EXPECT_EQ(resumed.value("replays").toInt(), 0);
    EXPECT_EQ(resumed.value("rejoins").toInt(), 0);
    host_.Poll(200);
    EXPECT_EQ(HostEvents("joined"), 1);
    EXPECT_EQ(HostEvents("left"), 0);

    host_.CloseInput();
    const QJsonObject closed = viewer_.WaitEvent("session_closed", 20000 * kScale);
    EXPECT_EQ(closed.value("ended_by").toString(), QStringLiteral("share ended"));
    EXPECT_EQ(closed.value("close_code").toInt(), 4003);
    EXPECT_EQ(ExitCode(viewer_.Wait(10000 * kScale)), 3);
}

// Pictures that stay away past the time a connection recovers in by itself get a new
// play over the same socket (shortened here): the viewer plays again without a new
// join, as one member all along.
TEST_F(ViewerRecoveryEndToEndTest, APlayThatStaysSilentIsPlayedAnewOverTheSameSocket) {
    constexpr int kReplayAfterMs = 4000;
    StartViewer({"QJ_TEST_REPLAY_AFTER_MS=" + std::to_string(kReplayAfterMs)});
    // The outage: the relay stays frozen for twice that, so the new play is asked for
    // (the host answers it) and its offer waits at the relay.
    ASSERT_EQ(kill(relay_, SIGSTOP), 0);
    viewer_.Poll(2 * kReplayAfterMs);
    ASSERT_EQ(kill(relay_, SIGCONT), 0);
    ASSERT_FALSE(viewer_.WaitEvent("interrupted", 1000).isEmpty());
    const QJsonObject resumed = viewer_.WaitEvent("resumed", 15000 * kScale);
    ASSERT_FALSE(resumed.isEmpty()) << "no pictures after the new play";
    EXPECT_GE(resumed.value("replays").toInt(), 1);
    EXPECT_EQ(resumed.value("rejoins").toInt(), 0);
    host_.Poll(200);
    EXPECT_EQ(HostEvents("joined"), 1);
}

// A host that dies says nothing: the viewer is interrupted, tries to join again, finds
// that nothing listens on the share's port any more and takes the share as ended (a
// host that does not answer at all is what stays "unreachable").
TEST_F(ViewerRecoveryEndToEndTest, AHostThatDiesIsTakenAsEndedOnceItsPortRefuses) {
    StartViewer();
    hostKilled_ = true;
    host_.Signal(SIGKILL);
    ASSERT_FALSE(viewer_.WaitEvent("interrupted", 10000 * kScale).isEmpty());
    const QJsonObject closed = viewer_.WaitEvent("session_closed", 30000 * kScale);
    ASSERT_FALSE(closed.isEmpty()) << "never gave up";
    EXPECT_EQ(closed.value("ended_by").toString(), QStringLiteral("share ended"));
    EXPECT_EQ(ExitCode(viewer_.Wait(10000 * kScale)), 3);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A loopback of the test's own (while this process has one thread): a port the
    // killed host let go must not be taken by another test's host before the viewer
    // finds it refusing. The display and the sound server are reached by their paths.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") != 0)
        std::fprintf(stderr, "no loopback in the test's own network\n");
    return RUN_ALL_TESTS();
}

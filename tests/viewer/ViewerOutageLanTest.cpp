// A pupil's link that goes down and comes back, on the test LAN (tests/support/LanLab.h):
// the real host with its relay on one node, qj-viewer-probe on another, and the pupil's
// bridge port dropping everything for the outage. The viewer must get the picture back
// by itself: through the same connection after an outage the media path outlives, and by
// joining the share again after a longer one; but never by joining a host that took the
// share's place at its address meanwhile.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QDir>
#include <QJsonObject>
#include <QStringList>

#include <signal.h>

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
        ASSERT_TRUE(saved_.Create("qj-outage-saved"));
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
        port_ = port;
        ASSERT_TRUE(viewer_.Start(pupil_->Enter({Program("qj-viewer-probe"), "--host", host_->address, "--port", port,
                                                 "--name", "pupil", "--seconds", "600", "--save-dir", saved_.path()}),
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
    qjtest::TempDir saved_;
    std::string port_;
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

// During a pupil's outage the teacher's PC loses its program (killed: no word of the
// end can reach the pupil), and a member of the share that learned all a member can
// (the title, the share's key, the host's signature of a challenge of its own) takes the
// teacher's address and port, posing as the share with 21 files on offer. Back on the
// network, the pupil does not join it: it takes none of its files and is told that the
// share has ended.
TEST_F(ViewerOutageLanTest, AHostThatTookTheSharesAddressIsNotJoined) {
    const std::string rogueProgram = std::string(QJ_PROGRAM_DIR) + "/../tests-bin/qj-rogue-host";
    ASSERT_TRUE(QFileInfo(QString::fromStdString(rogueProgram)).isExecutable()) << rogueProgram;
    const QJsonObject started = hostProbe_.WaitEvent("started", 5000 * kScale);
    ASSERT_FALSE(started.isEmpty());
    std::string learned;
    {
        ProbeProcess learn;
        ASSERT_TRUE(learn.Start(host_->Enter({rogueProgram, "learn", host_->address, port_})));
        ASSERT_NE(learn.Wait(20000 * kScale), -1);
        for (const std::string& said : learn.Lines())
            if (said.rfind("learned ", 0) == 0) learned = said.substr(8);
        ASSERT_FALSE(learned.empty()) << "the rogue learned nothing";
    }
    const QStringList what = QString::fromStdString(learned).split(' ');
    ASSERT_EQ(what.size(), 3);
    ASSERT_FALSE(what[1].isEmpty()) << "the share names no key";

    const size_t from = viewer_.Events().size();
    lab_.SetOutage(*pupil_, true);
    hostProbe_.Signal(SIGKILL);
    ASSERT_NE(hostProbe_.Wait(10000), -1);
    for (const char* helper : {"relay_pid", "filehost_pid"})
        if (started.value(helper).toInt() > 0) kill(started.value(helper).toInt(), SIGKILL);
    ProbeProcess rogue;
    ASSERT_TRUE(rogue.Start(host_->Enter({rogueProgram, "serve", host_->address, port_, what[0].toStdString(),
                                          what[1].toStdString(), what[2].toStdString(), "21"})));
    std::string line;
    ASSERT_TRUE(rogue.WaitLinePrefix("listening", &line, 10000 * kScale)) << "the rogue did not take the port";
    viewer_.Poll(10000);
    lab_.SetOutage(*pupil_, false);
    QElapsedTimer back;
    back.start();

    const QJsonObject closed = viewer_.WaitEvent("session_closed", 60000 * kScale, from);
    const qint64 toldMs = back.elapsed();
    EXPECT_FALSE(closed.isEmpty()) << "the pupil was not told";
    EXPECT_EQ(closed.value("ended_by").toString(), QStringLiteral("share ended"));
    // The pupil did meet the rogue: it tried to join the share again at its address.
    rogue.Poll(500);
    int joins = 0, fetched = 0;
    for (const std::string& said : rogue.Lines()) {
        joins += said == "joined";
        fetched += said.rfind("fetched", 0) == 0;
    }
    if (!closed.isEmpty())
        printf("the pupil was told the share ended %lld ms after its link came back; %d joins of the rogue\n",
               static_cast<long long>(toldMs), joins);
    EXPECT_GE(joins, 1) << "the pupil never reached the rogue: the test shows nothing";
    EXPECT_EQ(fetched, 0);
    EXPECT_TRUE(viewer_.WaitEvent("file_offer", 0, from).isEmpty()) << "a file offer of the rogue reached the pupil";
    EXPECT_TRUE(viewer_.WaitEvent("title", 0, from).isEmpty());
    const QStringList taken = QDir(QString::fromStdString(saved_.path())).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(taken.isEmpty()) << taken.size() << " files of the rogue are in the pupil's folder";
}

// During a pupil's outage a member of the share takes the teacher's address (the
// teacher's PC keeps the share under another address of its own, which the member can
// still reach): everything the pupil says at the address it passes on to the teacher as
// a member of its own, and everything the teacher answers it passes back, the teacher's
// key and its signature of the pupil's fresh challenge included. Back on the network,
// the pupil meets it and does not take it for the share: the member cannot prove the
// share's key in the TLS handshake, so nothing it passes on is acted on, and the pupil
// is told that the share has ended.
TEST_F(ViewerOutageLanTest, AMemberRelayingTheShareAtItsAddressIsNotJoined) {
    const std::string rogueProgram = std::string(QJ_PROGRAM_DIR) + "/../tests-bin/qj-rogue-host";
    ASSERT_TRUE(QFileInfo(QString::fromStdString(rogueProgram)).isExecutable()) << rogueProgram;
    ASSERT_FALSE(hostProbe_.WaitEvent("started", 5000 * kScale).isEmpty());
    qjtest::LanLab::Node* rogueNode = lab_.AddNode("rogue");
    ASSERT_TRUE(rogueNode);
    const std::string ip = qjtest::LanLab::kIp;
    const std::string teacherNow = "10.231.0.200";

    const size_t from = viewer_.Events().size();
    lab_.SetOutage(*pupil_, true);
    // The teacher's PC keeps the share under another address (which stays when the old
    // one goes); the member takes the old one.
    ASSERT_EQ(qjtest::LanLab::Run({ip, "netns", "exec", host_->ns, "/usr/sbin/sysctl", "-qw",
                                   "net.ipv4.conf." + host_->iface + ".promote_secondaries=1"}),
              0);
    ASSERT_EQ(qjtest::LanLab::Run({ip, "-n", host_->ns, "addr", "add", teacherNow + "/24", "dev", host_->iface}), 0);
    ASSERT_EQ(qjtest::LanLab::Run({ip, "-n", host_->ns, "addr", "del", host_->address + "/24", "dev", host_->iface}), 0);
    ASSERT_EQ(qjtest::LanLab::Run({ip, "-n", rogueNode->ns, "addr", "add", host_->address + "/24", "dev",
                                   rogueNode->iface}),
              0);
    // The pupil looks the address up anew, as it would after a longer outage.
    qjtest::LanLab::Run({ip, "-n", pupil_->ns, "neigh", "flush", "all"});
    ProbeProcess rogue;
    ASSERT_TRUE(rogue.Start(rogueNode->Enter({rogueProgram, "relay", host_->address, port_, teacherNow, port_})));
    std::string line;
    ASSERT_TRUE(rogue.WaitLinePrefix("listening", &line, 10000 * kScale)) << "the member did not take the port";
    viewer_.Poll(10000);
    lab_.SetOutage(*pupil_, false);
    QElapsedTimer back;
    back.start();

    const QJsonObject closed = viewer_.WaitEvent("session_closed", 60000 * kScale, from);
    const qint64 toldMs = back.elapsed();
    rogue.Poll(500);
    int joins = 0, answered = 0;
    std::string upstream;
    for (const std::string& said : rogue.Lines()) {
        joins += said == "joined";
        answered += said == "answered";
        if (said.rfind("upstream failed", 0) == 0 && upstream.empty()) upstream = said;
    }
    if (!upstream.empty()) printf("the member's own connection to the teacher: %s\n", upstream.c_str());
    printf("the pupil %s %lld ms after its link came back; %d joins of the member, %d answers passed on\n",
           closed.isEmpty() ? "was not told" : "was told the share ended", static_cast<long long>(toldMs), joins,
           answered);
    EXPECT_GE(joins, 1) << "the pupil never reached the member: the test shows nothing";
    EXPECT_FALSE(closed.isEmpty()) << "the pupil was not told (it took the member for the share)";
    EXPECT_EQ(closed.value("ended_by").toString(), QStringLiteral("share ended"));
    EXPECT_TRUE(viewer_.WaitEvent("title", 0, from).isEmpty()) << "the pupil took the member's answer";
    EXPECT_TRUE(viewer_.WaitEvent("resumed", 0, from).isEmpty());
    EXPECT_TRUE(viewer_.WaitEvent("file_offer", 0, from).isEmpty());
}

}  // namespace

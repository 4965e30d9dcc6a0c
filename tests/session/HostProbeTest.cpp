// qj-host-probe with everything real on loopback: the test display is captured and
// pushed through relaycast_win, viewers connect over the real WebSocket, and the
// probe's line protocol reports what happens.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MeetingProtocol.h"
#include "RawViewer.h"
#include "SessionTestSupport.h"
#include "TestProcess.h"
#include "ViewerSocket.h"
#include "WebSocketServer.h"

using namespace sessiontest;

namespace {

class HostProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "session_host_probe_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (run under scripts/with-test-env)";
        ASSERT_TRUE(recordDir_.isValid());
    }

    // prefix: a command the probe runs under (its argument vector before the probe's).
    bool Launch(const std::vector<std::string>& extra, const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> argv = prefix;
        for (const std::string& word : {std::string(QJ_PROGRAM_DIR) + "/qj-host-probe", std::string("--name"),
                                        std::string("探针 probe"), std::string("--record"), recordDir_.path().toStdString()}) {
            argv.push_back(word);
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        probe_ = std::make_unique<qjtest::TestProcess>();
        // The helpers' channels have fixed names; a folder of our own keeps hosts of
        // tests running side by side apart.
        return probe_->Start(argv, {"QJ_PIPE_DIR=" + pipeDir_.path().toStdString()});
    }

    // Reads probe lines, pumping Qt between them, until an event with these members comes.
    QJsonObject WaitEvent(const QJsonObject& match, int timeoutMs = 10000) {
        QJsonObject found;
        PumpUntil(
            [&] {
                std::string line;
                while (probe_->ReadLine(line, 10)) {
                    const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
                    bool ok = !event.isEmpty();
                    for (auto it = match.begin(); ok && it != match.end(); ++it) ok = event.value(it.key()) == it.value();
                    if (ok) {
                        found = event;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    void Command(const QJsonObject& command) {
        ASSERT_TRUE(probe_->WriteLine(QJsonDocument(command).toJson(QJsonDocument::Compact).toStdString()));
    }

    // A recording can only start once the host holds a captured picture; on a loaded
    // machine the first one may still be on its way, so a "no picture" refusal is retried.
    bool StartRecording() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            Command({{"cmd", "record_start"}});
            const QJsonObject outcome = WaitEvent({{"event", "record"}});
            if (outcome.value("state").toString() == "started") return true;
            if (outcome.value("state").toString() != "failed") return false;
            // Failed for want of a picture yet; the probe tells of none, so it is asked again later.
            PumpFor(500);
        }
        return false;
    }

    // The WebSocket port from the probe's first line; 0 when it did not start.
    int ReadPort() {
        std::string first;
        if (!probe_->ReadLine(first, 30000) || first.rfind("port=", 0) != 0) return 0;
        return std::stoi(first.substr(5));
    }

    QTemporaryDir recordDir_;
    QTemporaryDir pipeDir_;
    std::unique_ptr<qjtest::TestProcess> probe_;
};

// Open descriptors of a process.
int CountDescriptors(pid_t pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// The soft limit of open files of a process, from /proc/PID/limits; -1 when unreadable.
long SoftDescriptorLimit(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.compare(0, 14, "Max open files") == 0) return std::stol(line.substr(26));
    }
    return -1;
}

// Raw TCP connections that never send a byte, `perAddress` from each of the loopback
// addresses 127.1.x.y (each address a machine of the LAN).
std::vector<std::unique_ptr<RawViewer>> Flood(int port, int count, int perAddress) {
    std::vector<std::unique_ptr<RawViewer>> flood;
    for (int i = 0; i < count; ++i) {
        const int machine = i / perAddress;
        auto socket = std::make_unique<RawViewer>();
        if (socket->Connect(port, "127.1." + std::to_string(machine / 250) + "." + std::to_string(machine % 250 + 1))) {
            flood.push_back(std::move(socket));
        }
    }
    return flood;
}

TEST_F(HostProbeTest, ServesViewersAndEndsWhenTheRelayDies) {
    ASSERT_TRUE(Launch({"--max-viewers", "1", "--bitrate", "1000000"}));
    std::string first;
    ASSERT_TRUE(probe_->ReadLine(first, 30000)) << "no first line";
    ASSERT_EQ(first.rfind("port=", 0), 0u) << first;
    const int port = std::stoi(first.substr(5));
    const QJsonObject started = WaitEvent({{"event", "started"}});
    ASSERT_FALSE(started.isEmpty());
    EXPECT_EQ(started.value("port").toInt(), port);
    const int relayPid = started.value("relay_pid").toInt();
    ASSERT_GT(relayPid, 0);

    ViewerSocket viewer(port, "name=" + Base64("观众 one") + "&mobile=true");
    ASSERT_TRUE(viewer.WaitAdmitted());
    const QJsonObject joined = WaitEvent({{"event", "joined"}});
    ASSERT_FALSE(joined.isEmpty());
    EXPECT_EQ(joined.value("name").toString(), QString::fromUtf8("观众 one"));
    EXPECT_TRUE(joined.value("mobile").toBool());
    const int viewerId = joined.value("id").toInt();

    // Its one place is held by a member that has not played yet: the newcomer waits for
    // it before it is told the share is full.
    ViewerSocket extra(port, "name=" + Base64("two"));
    EXPECT_EQ(extra.WaitClosed(WebSocketServer::AdmissionLimits().waitMs + 5000), MeetingProtocol::kCloseFull);

    Command({{"cmd", "question"}, {"type", 1}, {"user_ids", QJsonArray{viewerId}}, {"question_id", 9}});
    EXPECT_FALSE(WaitEvent({{"event", "command"}, {"cmd", "question"}, {"ok", true}}).isEmpty());
    ViewerEnvelope question;
    ASSERT_TRUE(viewer.TakeMessage(MeetingProtocol::kChoiceQuestion, &question));
    viewer.SendMessage(MeetingProtocol::kChoiceQuestion, QJsonObject{{"id", "9"}, {"answer", "对"}, {"type", 1}});
    const QJsonObject answer = WaitEvent({{"event", "answer"}});
    EXPECT_EQ(answer.value("user_id").toInt(), viewerId);
    EXPECT_EQ(answer.value("question_id").toInt(), 9);
    EXPECT_EQ(answer.value("answer").toString(), QString::fromUtf8("对"));

    EXPECT_TRUE(StartRecording());
    // The recording's length is the case's input.
    PumpFor(1500);
    Command({{"cmd", "record_stop"}});
    EXPECT_FALSE(WaitEvent({{"event", "record"}, {"state", "completed"}}).isEmpty());
    const QStringList files = QDir(recordDir_.path()).entryList({"*.mp4"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile mp4(recordDir_.filePath(files[0]));
    ASSERT_TRUE(mp4.open(QIODevice::ReadOnly));
    EXPECT_EQ(mp4.read(8).mid(4), QByteArray("ftyp"));

    Command({{"cmd", "no such command"}});
    EXPECT_FALSE(WaitEvent({{"event", "command"}, {"ok", false}}).isEmpty());

    Command({{"cmd", "kick"}, {"user_id", viewerId}});
    EXPECT_EQ(viewer.WaitClosed(), MeetingProtocol::kCloseRemoved);
    EXPECT_FALSE(WaitEvent({{"event", "left"}, {"id", viewerId}}).isEmpty());

    ASSERT_EQ(kill(relayPid, SIGKILL), 0);
    EXPECT_FALSE(WaitEvent({{"event", "closed"}}).isEmpty());
    const int status = probe_->Wait(15000);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(HostProbeTest, EndOfInputAndTerminationStopCleanly) {
    for (bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "end of input");
        ASSERT_TRUE(Launch({}));
        std::string first;
        ASSERT_TRUE(probe_->ReadLine(first, 30000));
        ASSERT_EQ(first.rfind("port=", 0), 0u) << first;
        if (bySignal) {
            probe_->Kill(SIGTERM);
        } else {
            // A recording still open when the input ends is completed before the last line.
            ASSERT_TRUE(StartRecording());
            probe_->CloseStdin();
            EXPECT_FALSE(WaitEvent({{"event", "record"}, {"state", "completed"}}).isEmpty());
            std::string last;
            ASSERT_TRUE(probe_->ReadLine(last, 10000));
            EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(last)).object().value("event").toString(), "closed");
        }
        const int status = probe_->Wait(15000);
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        probe_->Stop();
    }
}

TEST_F(HostProbeTest, BadOptionsAreRefusedWithAnError) {
    const std::vector<std::vector<std::string>> cases = {
        {"--audio", "7"}, {"--source", "rect:1,2,3"}, {"--source", "window:0"}, {"--bogus", "1"}, {"--name"}};
    for (const auto& options : cases) {
        ASSERT_TRUE(Launch(options));
        std::string first;
        ASSERT_TRUE(probe_->ReadLine(first, 10000));
        EXPECT_EQ(first.rfind("error=", 0), 0u) << options[0] << " -> " << first;
        const int status = probe_->Wait(10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << options[0];
        probe_->Stop();
    }
}

TEST_F(HostProbeTest, SocketsThatNeverPlayGiveTheirPlacesBackAndRealViewersKeepTheirs) {
    ASSERT_TRUE(Launch({"--max-viewers", "5"}));
    const int port = ReadPort();
    ASSERT_NE(port, 0);
    // Four machines join and then do nothing, and a fifth asks for its play address and
    // offers, gets the relay's answer and never connects: the share is full.
    std::vector<std::unique_ptr<RawViewer>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<RawViewer>());
        ASSERT_TRUE(idle.back()->Join(port, Base64("idle").toStdString(), "127.0.3." + std::to_string(i + 1)));
        ASSERT_FALSE(WaitEvent({{"event", "joined"}}).isEmpty());
    }
    ViewerSocket answered(port, "name=" + Base64("answered"));
    ASSERT_TRUE(answered.WaitAdmitted());
    ASSERT_FALSE(WaitEvent({{"event", "joined"}}).isEmpty());
    answered.SendMessage(MeetingProtocol::kPlayAddress, QJsonObject());
    answered.SendMessage(MeetingProtocol::kSdp, QJsonObject{{"type", "offer"}, {"sdp", kOfferThatNeverConnects}});
    ViewerEnvelope answer;
    ASSERT_TRUE(answered.TakeMessage(MeetingProtocol::kSdp, &answer, 10000));
    EXPECT_NE(answer.data.toObject().value("sdp").toString().indexOf("a=fingerprint:"), -1)
        << "the relay did not answer the offer";
    ViewerSocket refused(port, "name=" + Base64("sixth"));
    EXPECT_EQ(refused.WaitClosed(WebSocketServer::AdmissionLimits().waitMs + 5000), MeetingProtocol::kCloseFull);

    // 20 s later they hold nothing: each was let go with 1008 once its grace was over,
    // the answered one too.
    int held = 0;
    {
        const int code = answered.WaitClosed(20000);
        held += code == -1;
        EXPECT_EQ(code, MeetingProtocol::kClosePolicy) << "a viewer whose play connection never came up";
    }
    for (auto& socket : idle) {
        const int code = socket->WaitClosed(20000);
        held += code == -1;
        EXPECT_EQ(code, MeetingProtocol::kClosePolicy);
    }
    std::printf("places held by idle sockets after 20 s: %d of 5\n", held);

    // A real viewer joins and plays well past the grace time without being let go.
    qjtest::TestProcess viewer;
    ASSERT_TRUE(viewer.Start({std::string(QJ_PROGRAM_DIR) + "/qj-viewer-probe", "--host", "127.0.0.1", "--port",
                              std::to_string(port), "--name", "学生", "--seconds", "25"},
                             {"QJ_PIPE_DIR=" + pipeDir_.path().toStdString()}));
    QJsonObject summary;
    std::string line;
    while (summary.isEmpty() && viewer.ReadLine(line, 90000)) {
        const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (event.value("event").toString() == "summary") summary = event;
    }
    ASSERT_FALSE(summary.isEmpty()) << "the viewer probe gave no summary";
    EXPECT_EQ(summary.value("reason").toString(), "time up") << line;
    EXPECT_TRUE(summary.value("joined").toBool());
    EXPECT_GT(summary.value("pictures").toInt(), 0);
    EXPECT_EQ(viewer.Wait(10000), 0);
}

TEST_F(HostProbeTest, AFloodOfConnectionsLeavesRoomForViewersAndRecording) {
    // The test itself holds thousands of sockets.
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = own.rlim_max;
    setrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_cur < 8000) GTEST_SKIP() << "the test needs 8000 descriptors of its own";

    // Started as many desktops start programs: a soft limit of 1024 under a higher hard one.
    ASSERT_TRUE(Launch({"--max-viewers", "5"}, {"/usr/bin/prlimit", "--nofile=1024:4096", "--"}));
    const int port = ReadPort();
    ASSERT_NE(port, 0);
    const pid_t pid = probe_->Pid();
    EXPECT_EQ(SoftDescriptorLimit(pid), 4096) << "the soft limit was not raised to the hard one";

    // 3000 connections from three machines, none of which ever sends a byte.
    auto few = Flood(port, 3000, 1000);
    ASSERT_EQ(few.size(), 3000u);
    {
        // Still: a viewer gets in at once and a recording starts.
        ViewerSocket viewer(port, "name=" + Base64("viewer"));
        EXPECT_TRUE(viewer.WaitAdmitted(5000));
        EXPECT_TRUE(StartRecording());
        Command({{"cmd", "record_stop"}});
        EXPECT_FALSE(WaitEvent({{"event", "record"}, {"state", "completed"}}).isEmpty());
        const int descriptors = CountDescriptors(pid);
        std::printf("host descriptors at the end of a flood of 3000 from 3 machines: %d\n", descriptors);
        EXPECT_LT(descriptors, 300);
    }
    few.clear();

    // 4000 from 1000 machines, more than the host takes at once: what it keeps back
    // still lets a recording start, and a viewer gets in once the flood's handshakes
    // have run out of time.
    auto many = Flood(port, 4000, 4);
    EXPECT_TRUE(StartRecording());
    Command({{"cmd", "record_stop"}});
    EXPECT_FALSE(WaitEvent({{"event", "record"}, {"state", "completed"}}).isEmpty());
    ViewerSocket late(port, "name=" + Base64("late"));
    EXPECT_TRUE(late.WaitAdmitted(30000));
    std::printf("host descriptors with 4000 connections from 1000 machines waiting: %d\n", CountDescriptors(pid));
}

}  // namespace

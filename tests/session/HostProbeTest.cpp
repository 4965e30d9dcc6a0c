// qj-host-probe with everything real on loopback: the test display is captured and
// pushed through relaycast_win, viewers connect over the real WebSocket, and the
// probe's line protocol reports what happens.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "MeetingProtocol.h"
#include "SessionTestSupport.h"
#include "TestProcess.h"
#include "ViewerSocket.h"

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

    bool Launch(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {std::string(QJ_PROGRAM_DIR) + "/qj-host-probe", "--name", "探针 probe",
                                         "--record", recordDir_.path().toStdString()};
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
            PumpFor(500);
        }
        return false;
    }

    QTemporaryDir recordDir_;
    QTemporaryDir pipeDir_;
    std::unique_ptr<qjtest::TestProcess> probe_;
};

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

    ViewerSocket extra(port, "name=" + Base64("two"));
    EXPECT_EQ(extra.WaitClosed(), MeetingProtocol::kCloseFull);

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
            PumpFor(1000);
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

}  // namespace

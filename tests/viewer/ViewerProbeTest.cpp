// qj-viewer-probe as a program against a scripted host: what a host offers and asks
// reaches the probe's save folder and comes back as answers, and hostile file names
// stay inside the save folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "HttpFixture.h"
#include "MeetingProtocol.h"
#include "ProbeProcess.h"
#include "ScriptedHost.h"

using viewertest::ScriptedHost;

namespace {

std::string Probe() { return std::string(QJ_PROGRAM_DIR) + "/qj-viewer-probe"; }

class ViewerProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "viewer_probe_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    // Serves Qt (the scripted host lives on this thread) while the probe runs.
    static QJsonObject WaitEvent(e2e::ProbeProcess& probe, const QString& name, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const QJsonObject event = probe.WaitEvent(name, 20);
            if (!event.isEmpty()) return event;
        }
        return {};
    }
};

TEST_F(ViewerProbeTest, BadCommandLinesAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "9501", "--name", "a", "--seconds", "1"},
        {"--host", "127.0.0.1", "--port", "70000", "--name", "a", "--seconds", "1"},
        {"--host", "127.0.0.1", "--port", "9501", "--name", "a", "--seconds", "-1"},
        {"--host", "127.0.0.1", "--port", "9501", "--name", "a", "--seconds", "1", "--bogus", "1"},
        {"--host", "127.0.0.1", "--port", "9501", "--name"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {Probe()};
        argv.insert(argv.end(), args.begin(), args.end());
        e2e::ProbeProcess probe;
        ASSERT_TRUE(probe.Start(argv));
        const int status = probe.Wait(10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args[1];
        EXPECT_FALSE(probe.WaitEvent("error", 0).isEmpty()) << args[1];
    }
}

TEST_F(ViewerProbeTest, FilesAndQuestionsFromTheHost) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString save = root.path() + "/save/inner";
    ASSERT_TRUE(QDir().mkpath(save));
    qjtest::HttpFixture files;
    ASSERT_TRUE(files.Start(R"({"/download/f1": {"status": 200, "body": "hello file"},
                                "/download/f3": {"status": 200, "body": "second"}})"));
    ScriptedHost host;
    // Sent while the probe still waits for its admission: nothing may be lost.
    host.SetGreeting({
        ScriptedHost::Message(3, {{"id", "f1"}, {"name", "../../outside.txt"}, {"port", files.Port()}}),
        ScriptedHost::Message(3, {{"id", "f2"}, {"name", "missing.txt"}, {"port", files.Port()}}),
        ScriptedHost::Message(3, {{"id", "f3"}, {"name", "/etc/evil.conf"}, {"port", files.Port()}}),
        ScriptedHost::Message(4, {{"answer", ""}, {"id", "9"}, {"type", 1}}),
    });
    e2e::ProbeProcess probe;
    ASSERT_TRUE(probe.Start({Probe(), "--host", "127.0.0.1", "--port", std::to_string(host.Port()), "--name", "probe",
                             "--seconds", "4", "--save-dir", save.toStdString(), "--answer", "对"}));
    const QJsonObject summary = WaitEvent(probe, "summary", 30000);
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_TRUE(summary.value("joined").toBool());
    EXPECT_EQ(summary.value("files_received").toInt(), 2);
    EXPECT_EQ(summary.value("files_failed").toInt(), 1);
    EXPECT_EQ(summary.value("questions_answered").toInt(), 1);

    // The answer went back to the host.
    ASSERT_EQ(host.CountType(MeetingProtocol::kChoiceQuestion), 1);
    const QJsonObject answer = host.LastPayload(MeetingProtocol::kChoiceQuestion);
    EXPECT_EQ(answer.value("id").toString(), QStringLiteral("9"));
    EXPECT_EQ(answer.value("answer").toString(), QString::fromUtf8("对"));
    EXPECT_EQ(answer.value("type").toInt(), 1);

    // Every file is inside the save folder under its plain name; nothing else anywhere.
    QStringList found;
    for (QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        found << QDir(root.path()).relativeFilePath(it.next());
    found.sort();
    EXPECT_EQ(found, (QStringList{"save/inner/evil.conf", "save/inner/outside.txt"}));
    QFile outside(save + "/outside.txt");
    ASSERT_TRUE(outside.open(QIODevice::ReadOnly));
    EXPECT_EQ(outside.readAll(), QByteArray("hello file"));
    EXPECT_EQ(probe.Wait(10000), 0);
}

}  // namespace

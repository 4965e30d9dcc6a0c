// qj-viewer-probe as a program against a scripted host: what a host offers and asks
// reaches the probe's save folder and comes back as answers, and hostile file names
// stay inside the save folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <iterator>
#include <map>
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

// What a host can send to do harm: names that a shell or a login would read, a name that
// reads as another, a small encoded body that would expand onto the disk, a redirect to
// another server. The files land visible and with the user's mode; the others not at all.
TEST_F(ViewerProbeTest, HarmfulOffersLandHarmlessOrNotAtAll) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString save = root.path() + "/save";
    ASSERT_TRUE(QDir().mkpath(save));
    qjtest::HttpFixture files;
    ASSERT_TRUE(files.Start(R"({"/download/f1": {"status": 200, "body": "alias ls='rm -rf ~'"},
                                "/download/f2": {"status": 200, "body": "profile"},
                                "/download/f3": {"status": 200, "body": "xsession"},
                                "/download/f4": {"status": 200, "body": "#!/bin/sh"},
                                "/download/f5": {"status": 200, "gzip_zeros": 268435456},
                                "/download/f6": {"status": 302, "location": "/download/f1"}})"));
    ScriptedHost host;
    const auto offer = [&](const char* id, const QString& name) {
        return ScriptedHost::Message(3, {{"id", id}, {"name", name}, {"port", files.Port()}});
    };
    host.SetGreeting({offer("f1", ".bash_aliases"), offer("f2", ".bash_profile"), offer("f3", ".xsessionrc"),
                      offer("f4", QString::fromUtf8("lesson\u202Egnp.sh")), offer("f5", "notes.txt"),
                      offer("f6", "moved.txt")});
    const mode_t old = ::umask(077);
    e2e::ProbeProcess probe;
    const bool started = probe.Start({Probe(), "--host", "127.0.0.1", "--port", std::to_string(host.Port()), "--name",
                                      "probe", "--seconds", "6", "--save-dir", save.toStdString()});
    ::umask(old);
    ASSERT_TRUE(started);
    const QJsonObject summary = WaitEvent(probe, "summary", 60000);
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_EQ(summary.value("files_received").toInt(), 4);
    EXPECT_EQ(summary.value("files_failed").toInt(), 2);

    QStringList found;
    for (QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        found << QDir(root.path()).relativeFilePath(path);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path.toStdString() << ": not the mode umask 077 gives";
    }
    found.sort();
    EXPECT_EQ(found.join(' ').toStdString(), "save/_bash_aliases save/_bash_profile save/_xsessionrc save/lessongnp.sh");
    // The redirect's target was asked for once: by its own offer.
    int asked = 0;
    for (const std::string& line : files.Requests()) asked += line.find("/download/f1") != std::string::npos;
    EXPECT_EQ(asked, 1);
}

// Offered names longer than a folder takes (255 bytes) are saved under names that fit,
// cut on a character boundary with their extension kept, ".tar.gz" whole.
TEST_F(ViewerProbeTest, LongNamesAreSavedWithTheirExtension) {
    const auto repeat = [](const char* piece, int n) {
        QString text;
        for (int i = 0; i < n; ++i) text += QString::fromUtf8(piece);
        return text;
    };
    struct Case {
        const char* what;
        QString offered;
        QString saved;
    };
    const Case cases[] = {
        {"short, Chinese", QString::fromUtf8("讲义.pdf"), QString::fromUtf8("讲义.pdf")},
        {"ASCII", repeat("x", 300) + ".pdf", repeat("x", 251) + ".pdf"},
        {"Chinese", repeat("文", 100) + ".docx", repeat("文", 83) + ".docx"},
        {"tar archive", repeat("z", 250) + ".tar.gz", repeat("z", 248) + ".tar.gz"},
        {"no extension", repeat("n", 300), repeat("n", 255)},
        {"only an extension", ".tar.gz", "_tar.gz"},
        {"only a long extension", "." + repeat("e", 300), "_" + repeat("e", 254)},
        // 1 + 84 x 3 = 253 bytes would leave no room for ".txt": the character that
        // crosses byte 251 goes whole.
        {"character across the limit", "a" + repeat("文", 90) + ".txt", "a" + repeat("文", 83) + ".txt"},
    };
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    std::string routes = "{";
    std::vector<QString> greeting;
    for (size_t i = 0; i < std::size(cases); ++i) {
        routes += std::string(i ? "," : "") + "\"/download/n" + std::to_string(i) + "\": {\"status\": 200, \"body\": \"" +
                  std::to_string(i) + "\"}";
    }
    routes += "}";
    qjtest::HttpFixture files;
    ASSERT_TRUE(files.Start(routes));
    for (size_t i = 0; i < std::size(cases); ++i) {
        greeting.push_back(ScriptedHost::Message(
            3, {{"id", QString("n%1").arg(i)}, {"name", cases[i].offered}, {"port", files.Port()}}));
    }
    ScriptedHost host;
    host.SetGreeting(greeting);
    e2e::ProbeProcess probe;
    ASSERT_TRUE(probe.Start({Probe(), "--host", "127.0.0.1", "--port", std::to_string(host.Port()), "--name", "probe",
                             "--seconds", "4", "--save-dir", root.path().toStdString()}));
    const QJsonObject summary = WaitEvent(probe, "summary", 60000);
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_EQ(summary.value("files_received").toInt(), int(std::size(cases)));

    // Which file came from which offer: each holds its offer's number.
    std::map<int, QString> saved;
    for (const QString& name : QDir(root.path()).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(root.path() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        saved[file.readAll().toInt()] = name;
    }
    printf("%-28s %-22s %s\n", "offered", "bytes offered -> saved", "saved as");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const QString got = saved.count(int(i)) ? saved[int(i)] : QString();
        printf("%-28s %5d -> %-13d %s\n", c.what, c.offered.toUtf8().size(), got.toUtf8().size(),
               got.toUtf8().constData());
        EXPECT_EQ(got.toStdString(), c.saved.toStdString()) << c.what;
        EXPECT_LE(got.toUtf8().size(), 255) << c.what;
    }
}

// On a disk with little room (a small tmpfs of the probe's own), an offer that would leave
// less than the margin free is refused: by the length the server declares, before a byte
// is written, and by what a server without a length has sent, while writing. Nothing of
// either stays; a file that fits is taken.
TEST_F(ViewerProbeTest, AnOfferTheDiskCannotTakeIsRefusedAndLeavesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the probe a small disk of its own";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString save = root.path() + "/save";
    ASSERT_TRUE(QDir().mkpath(save));
    constexpr qint64 kMiB = 1024 * 1024;
    // 64 MiB more than the margin the downloader keeps free.
    const qint64 disk = 256 * kMiB + 64 * kMiB;
    qjtest::HttpFixture files;
    ASSERT_TRUE(files.Start(R"({"/download/fits": {"status": 200, "repeat": "a", "size": 16777216},
                                "/download/declared": {"status": 200, "repeat": "b", "size": 8388608,
                                                       "declared_size": 104857600},
                                "/download/stream": {"status": 200, "repeat": "c", "size": 104857600,
                                                     "chunked": true}})"));
    ScriptedHost host;
    e2e::ProbeProcess probe;
    ASSERT_TRUE(probe.Start({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                             "mount -t tmpfs -o size=" + std::to_string(disk) + " qj-small-disk \"$0\" && exec \"$@\"",
                             save.toStdString(), Probe(), "--host", "127.0.0.1", "--port", std::to_string(host.Port()),
                             "--name", "probe", "--seconds", "120", "--save-dir", save.toStdString()}));
    // The probe's own view of the save folder.
    const QString seen = QStringLiteral("/proc/%1/root").arg(probe.Pid()) + save;
    QElapsedTimer timer;
    timer.start();
    while (host.Urls().empty() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(host.Urls().empty()) << "the probe never connected";

    struct Offer {
        const char* id;
        const char* name;
        const char* outcome;
        const char* reason;
    };
    const Offer offers[] = {{"fits", "fits.bin", "file_done", ""},
                            {"declared", "declared.bin", "file_failed", "no space"},
                            {"stream", "stream.bin", "file_failed", "no space"}};
    size_t from = 0;
    for (const Offer& o : offers) {
        host.Send(ScriptedHost::Message(3, {{"id", o.id}, {"name", o.name}, {"port", files.Port()}}));
        QJsonObject end;
        timer.restart();
        while (end.isEmpty() && timer.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            end = probe.WaitEvent(
                [](const QJsonObject& e) {
                    return e.value("event") == "file_done" || e.value("event") == "file_failed";
                },
                20, from);
        }
        ASSERT_FALSE(end.isEmpty()) << o.name << ": no outcome";
        from = probe.Count([](const QJsonObject&) { return true; });
        EXPECT_EQ(end.value("event").toString().toStdString(), o.outcome) << o.name;
        EXPECT_EQ(end.value("reason").toString().toStdString(), o.reason) << o.name;
        // Only what was taken is on the disk, nothing of a refusal.
        EXPECT_EQ(QDir(seen).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(), "fits.bin") << o.name;
    }
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(QFile::encodeName(seen).constData(), &fs), 0);
    EXPECT_EQ(qint64(fs.f_blocks - fs.f_bfree) * qint64(fs.f_frsize), 16 * kMiB) << "bytes in use on the small disk";
}

}  // namespace

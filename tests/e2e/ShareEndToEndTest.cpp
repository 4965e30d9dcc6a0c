// The whole road with every program real and on loopback: qj-host-probe shares a
// pattern drawn on the test display and a tone played into the null sink, relaycast_win
// fans it out, and qj-viewer-probe processes join over the real WebSocket and WebRTC
// path. Pictures, sound, admission, lists, questions, files, recording and the loss
// of a relay or a viewer are checked from the outside, on the programs' own output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWebSocket>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ProbeProcess.h"
#include "ProcessStats.h"
#include "SanitizerRuntime.h"
#include "ScreenContent.h"
#include "ScreenPattern.h"
#include "ToneSource.h"

using e2e::ProbeProcess;

namespace {

constexpr int kShareWidth = 640;
constexpr int kShareHeight = 360;

std::string Program(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

int ExitCode(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

class ShareEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "e2e_share_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (run under scripts/with-test-env)";
        for (const char* program : {"qj-host-probe", "qj-viewer-probe", "relaycast_win", "filehost_win"})
            if (!QFileInfo(QString::fromStdString(Program(program))).isExecutable())
                GTEST_SKIP() << program << " is not built in " << QJ_PROGRAM_DIR;
        ASSERT_TRUE(work_.isValid());
    }

    // Starts the host on the pattern's rectangle; its port, or 0.
    int StartHost(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {Program("qj-host-probe"), "--name", "端到端 e2e",
                                         "--source", "rect:0,0,640,360", "--bitrate", "800000",
                                         "--record", work_.path().toStdString()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!host_.Start(argv)) return 0;
        std::string port;
        if (!host_.WaitLinePrefix("port=", &port, 30000)) return 0;
        started_ = host_.WaitEvent("started", 5000);
        return std::atoi(port.c_str());
    }

    ProbeProcess& StartViewer(const std::string& name, std::vector<std::string> extra = {}, double seconds = 120) {
        viewers_.push_back(std::make_unique<ProbeProcess>());
        std::vector<std::string> argv = {Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port",
                                         std::to_string(port_),      "--name", name,       "--seconds",
                                         std::to_string(seconds)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        EXPECT_TRUE(viewers_.back()->Start(argv));
        return *viewers_.back();
    }

    // The host's id for the viewer of this name, once it was admitted.
    int JoinedId(const std::string& name, int timeoutMs = 30000) {
        const QJsonObject joined = host_.WaitEvent(
            [&](const QJsonObject& e) {
                return e.value("event").toString() == "joined" && e.value("name").toString().toStdString() == name;
            },
            timeoutMs);
        return joined.value("id").toInt(-1);
    }

    static QJsonObject Summary(ProbeProcess& viewer, int timeoutMs = 20000) {
        return viewer.WaitEvent("summary", timeoutMs);
    }

    static bool IsUserList(const QJsonObject& e, int size) {
        return e.value("event").toString() == "users" && e.value("users").toArray().size() == size;
    }

    QString Path(const QString& name) const { return work_.path() + "/" + name; }

    // The picture a viewer dumped shows one phase of the host's pattern.
    static ::testing::AssertionResult ShowsPattern(const QString& dumpPath) {
        QFile dump(dumpPath);
        if (!dump.open(QIODevice::ReadOnly)) return ::testing::AssertionFailure() << "no picture in " << dumpPath.toStdString();
        const QByteArray frame = dump.readAll();
        if (frame.size() != kShareWidth * kShareHeight * 3 / 2)
            return ::testing::AssertionFailure() << "picture of " << frame.size() << " bytes";
        if (e2e::ScreenPattern::PhaseOf(reinterpret_cast<const uint8_t*>(frame.constData()), kShareWidth,
                                        kShareHeight) < 0)
            return ::testing::AssertionFailure() << "the picture does not show the host's pattern";
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir work_;
    ProbeProcess host_;
    QJsonObject started_;
    int port_ = 0;
    std::vector<std::unique_ptr<ProbeProcess>> viewers_;
};

TEST_F(ShareEndToEndTest, ViewersSeeAndHearTheHostAndALostViewerLeavesTheOthersServed) {
    e2e::ScreenPattern pattern(0, 0, kShareWidth, kShareHeight);
    ASSERT_TRUE(pattern.Start());
    e2e::ToneSource tone;
    ASSERT_TRUE(tone.Start()) << "no PulseAudio to play into";
    port_ = StartHost({"--audio", "2", "--max-viewers", "5"});
    ASSERT_GT(port_, 0);

    const char* names[] = {"观众 one", "viewer two", "viewer three"};
    for (int i = 0; i < 3; ++i)
        StartViewer(names[i], {"--dump-frame", Path(QStringLiteral("frame%1.i420").arg(i)).toStdString()});
    std::vector<int> ids;
    for (const char* name : names) ids.push_back(JoinedId(name));
    for (int id : ids) ASSERT_GT(id, 0);

    // Everyone's list shows the two others (asked for every 5 s at the latest).
    for (auto& viewer : viewers_)
        EXPECT_FALSE(viewer->WaitEvent([](const QJsonObject& e) { return IsUserList(e, 2); }, 15000).isEmpty());

    // A viewer that vanishes without a word leaves the list of the host and the others.
    ProbeProcess& lost = *viewers_[2];
    lost.Signal(SIGKILL);
    const QJsonObject left = host_.WaitEvent(
        [&](const QJsonObject& e) { return e.value("event").toString() == "left" && e.value("id").toInt() == ids[2]; },
        30000);
    EXPECT_FALSE(left.isEmpty()) << "the host never noticed the killed viewer";
    const size_t mark = viewers_[0]->Events().size();
    EXPECT_FALSE(viewers_[0]->WaitEvent([](const QJsonObject& e) { return IsUserList(e, 1); }, 15000, mark).isEmpty());

    // The host keeps serving: a newcomer still gets pictures.
    ProbeProcess& late = StartViewer("late", {"--dump-frame", Path("late.i420").toStdString()}, 8);
    const QJsonObject lateSummary = Summary(late, 40000);
    EXPECT_TRUE(lateSummary.value("joined").toBool());
    EXPECT_GT(lateSummary.value("pictures").toInt(), 0) << "no picture after a viewer was lost";
    EXPECT_TRUE(ShowsPattern(Path("late.i420")));

    for (int i = 0; i < 2; ++i) {
        viewers_[i]->Signal(SIGTERM);
        const QJsonObject summary = Summary(*viewers_[i]);
        SCOPED_TRACE(names[i]);
        ASSERT_FALSE(summary.isEmpty());
        EXPECT_TRUE(summary.value("joined").toBool());
        EXPECT_EQ(summary.value("reason").toString(), QStringLiteral("terminated"));
        EXPECT_GT(summary.value("pictures").toInt(), 10);
        EXPECT_GT(summary.value("first_picture_ms").toInt(), 0);
        EXPECT_EQ(summary.value("width").toInt(), kShareWidth);
        EXPECT_EQ(summary.value("height").toInt(), kShareHeight);
        EXPECT_GT(summary.value("audio_packets").toInt(), 0) << "no sound heard from the host's tone";
        ASSERT_TRUE(summary.value("frame_dumped").toBool());
        EXPECT_TRUE(ShowsPattern(Path(QStringLiteral("frame%1.i420").arg(i))));
        EXPECT_EQ(ExitCode(viewers_[i]->Wait(5000)), 0);
    }
}

TEST_F(ShareEndToEndTest, QuestionsFilesAndRecordingThroughTheRealPrograms) {
    port_ = StartHost();
    ASSERT_GT(port_, 0);
    const QString saveA = Path("a"), saveB = Path("b");
    ASSERT_TRUE(QDir().mkpath(saveA) && QDir().mkpath(saveB));
    ProbeProcess& a = StartViewer("A", {"--save-dir", saveA.toStdString(), "--answer", "选 B"});
    ProbeProcess& b = StartViewer("B", {"--save-dir", saveB.toStdString(), "--answer", "C"});
    const int idA = JoinedId("A"), idB = JoinedId("B");
    ASSERT_GT(idA, 0);
    ASSERT_GT(idB, 0);

    // A question to both comes back with both answers.
    ASSERT_TRUE(host_.Command({{"cmd", "question"}, {"type", 2}, {"user_ids", QJsonArray{idA, idB}}, {"question_id", 7}}));
    for (auto [id, answer] : {std::make_pair(idA, QString::fromUtf8("选 B")), std::make_pair(idB, QStringLiteral("C"))}) {
        const QJsonObject got = host_.WaitEvent(
            [id = id](const QJsonObject& e) { return e.value("event").toString() == "answer" && e.value("user_id").toInt() == id; },
            20000);
        ASSERT_FALSE(got.isEmpty()) << "no answer from viewer " << id;
        EXPECT_EQ(got.value("answer").toString(), answer);
        EXPECT_EQ(got.value("question_id").toVariant().toString(), QStringLiteral("7"));
    }

    // A file offered to both reaches both intact, and the host sees 100 for each.
    QByteArray content(300 * 1024, Qt::Uninitialized);
    for (char& c : content) c = static_cast<char>(QRandomGenerator::global()->generate());
    const QString source = Path("lesson notes.bin");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    ASSERT_TRUE(host_.Command({{"cmd", "send_file"}, {"user_ids", QJsonArray{idA, idB}}, {"path", source}}));
    const QJsonObject sent = host_.WaitEvent([](const QJsonObject& e) { return e.value("cmd").toString() == "send_file"; }, 10000);
    ASSERT_TRUE(sent.value("ok").toBool()) << QJsonDocument(sent).toJson().toStdString();
    const QJsonArray tasks = sent.value("tasks").toArray();
    ASSERT_EQ(tasks.size(), 2);
    for (const QJsonValue& task : tasks) {
        const QString taskId = task.toObject().value("task_id").toString();
        EXPECT_FALSE(host_.WaitEvent(
                              [&](const QJsonObject& e) {
                                  return e.value("event").toString() == "file_progress" &&
                                         e.value("task_id").toString() == taskId && e.value("progress").toInt() == 100;
                              },
                              30000)
                         .isEmpty())
            << "progress of " << taskId.toStdString() << " never reached 100";
    }
    for (auto* viewer : {&a, &b}) EXPECT_FALSE(viewer->WaitEvent("file_done", 30000).isEmpty());
    for (const QString& folder : {saveA, saveB}) {
        QFile got(folder + "/lesson notes.bin");
        ASSERT_TRUE(got.open(QIODevice::ReadOnly)) << folder.toStdString();
        EXPECT_TRUE(got.readAll() == content) << "bytes differ in " << folder.toStdString();
        // Nothing but the file is left behind (no temporary names).
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
    }

    // A recording started and stopped through the command queue is a playable MP4.
    ASSERT_TRUE(host_.Command({{"cmd", "record_start"}}));
    const QJsonObject recording = host_.WaitEvent(
        [](const QJsonObject& e) { return e.value("event").toString() == "record" && e.value("state").toString() != ""; },
        15000);
    ASSERT_EQ(recording.value("state").toString(), QStringLiteral("started")) << QJsonDocument(recording).toJson().toStdString();
    const QString mp4 = recording.value("path").toString();
    QElapsedTimer timer;
    timer.start();
    host_.Poll(2500);
    ASSERT_TRUE(host_.Command({{"cmd", "record_stop"}}));
    ASSERT_FALSE(host_.WaitEvent(
                          [](const QJsonObject& e) {
                              return e.value("event").toString() == "record" && e.value("state").toString() == "completed";
                          },
                          30000)
                     .isEmpty());
    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, mp4.toUtf8().constData(), nullptr, nullptr), 0) << mp4.toStdString();
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    bool video = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* codec = format->streams[i]->codecpar;
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO && codec->codec_id == AV_CODEC_ID_H264) {
            video = true;
            EXPECT_EQ(codec->width, kShareWidth);
            EXPECT_EQ(codec->height, kShareHeight);
        }
    }
    EXPECT_TRUE(video);
    EXPECT_GT(format->duration, AV_TIME_BASE / 2);
    avformat_close_input(&format);

    // The host ending the share ends the viewers' sessions.
    host_.CloseInput();
    for (auto* viewer : {&a, &b}) {
        EXPECT_FALSE(viewer->WaitEvent("session_closed", 20000).isEmpty());
        EXPECT_EQ(ExitCode(viewer->Wait(10000)), 3);
    }
    EXPECT_EQ(ExitCode(host_.Wait(20000)), 0);
}

TEST_F(ShareEndToEndTest, AdmissionThroughTheRealPrograms) {
    port_ = StartHost({"--max-viewers", "1"});
    ASSERT_GT(port_, 0);
    auto refused = [&](const std::string& name, int code, const char* error) {
        ProbeProcess& viewer = StartViewer(name, {"--connect-timeout", "20000"});
        const QJsonObject failed = viewer.WaitEvent("join_failed", 30000);
        EXPECT_EQ(failed.value("close_code").toInt(), code) << name;
        EXPECT_EQ(failed.value("error").toString(), QString::fromUtf8(error)) << name;
        EXPECT_EQ(ExitCode(viewer.Wait(10000)), 2) << name;
    };

    ASSERT_TRUE(host_.Command({{"cmd", "lock"}}));
    refused("early", 4001, "共享已锁定");
    ASSERT_TRUE(host_.Command({{"cmd", "unlock"}}));
    refused("", 1001, "");

    ProbeProcess& first = StartViewer("first");
    const int firstId = JoinedId("first");
    ASSERT_GT(firstId, 0);
    ASSERT_FALSE(first.WaitEvent("joined", 20000).isEmpty());
    refused("second", 4002, "共享人数已满");

    ASSERT_TRUE(host_.Command({{"cmd", "kick"}, {"user_id", firstId}}));
    const QJsonObject closed = first.WaitEvent("session_closed", 20000);
    EXPECT_EQ(closed.value("close_code").toInt(), 4000);
    EXPECT_EQ(ExitCode(first.Wait(10000)), 3);

    // The place is free again, and ids are never given twice.
    ProbeProcess& third = StartViewer("third");
    const int thirdId = JoinedId("third");
    EXPECT_GT(thirdId, firstId);

    // A phone says so in its URL; the host and the other viewers see it as one.
    ASSERT_TRUE(host_.Command({{"cmd", "max_viewers"}, {"count", 2}}));
    ASSERT_FALSE(host_.WaitEvent([](const QJsonObject& e) { return e.value("cmd").toString() == "max_viewers"; }, 10000)
                     .isEmpty());
    QWebSocket phone;
    phone.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tavro.cn?name=%2&mobile=true")
                        .arg(port_)
                        .arg(QString::fromLatin1(QByteArray("phone").toBase64()))));
    const QJsonObject joined = host_.WaitEvent(
        [&](const QJsonObject& e) {
            QCoreApplication::processEvents();
            return e.value("event").toString() == "joined" && e.value("name").toString() == "phone";
        },
        20000);
    EXPECT_TRUE(joined.value("mobile").toBool());
    EXPECT_GT(joined.value("id").toInt(), thirdId);
    const QJsonObject list = third.WaitEvent([](const QJsonObject& e) { return IsUserList(e, 1); }, 15000);
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(list.value("users").toArray()[0].toObject().value("name").toString(), QStringLiteral("phone"));
    EXPECT_TRUE(list.value("users").toArray()[0].toObject().value("mobile").toBool());
    phone.abort();
}

TEST_F(ShareEndToEndTest, LosingTheRelayEndsTheHostSessionVisibly) {
    port_ = StartHost();
    ASSERT_GT(port_, 0);
    const int relay = started_.value("relay_pid").toInt();
    ASSERT_GT(relay, 0);
    ProbeProcess& viewer = StartViewer("watcher");
    ASSERT_GT(JoinedId("watcher"), 0);
    ASSERT_FALSE(viewer.WaitEvent("joined", 20000).isEmpty());
    ASSERT_EQ(kill(relay, SIGKILL), 0);
    EXPECT_FALSE(host_.WaitEvent("closed", 20000).isEmpty());
    EXPECT_EQ(ExitCode(host_.Wait(20000)), 3);
    EXPECT_FALSE(viewer.WaitEvent("session_closed", 20000).isEmpty());
    EXPECT_EQ(ExitCode(viewer.Wait(10000)), 3);
}

TEST_F(ShareEndToEndTest, EveryJoinOfAStillScreenShowsAPicture) {
    // A slide that nothing moves on: after its key frame the host sends only pictures
    // that say "nothing changed". Twenty viewers join one after another; each one shows
    // a picture of the share (and leaves), none waits for the next periodic key frame.
    e2e::ScreenContent still(0, 0, kShareWidth, kShareHeight, e2e::ScreenContent::Motion::kStill);
    ASSERT_TRUE(still.Start());
    port_ = StartHost({"--max-viewers", "5"});
    ASSERT_GT(port_, 0);
    for (int i = 1; i <= 20; ++i) {
        ProbeProcess& viewer = StartViewer("still " + std::to_string(i));
        const QJsonObject picture = viewer.WaitEvent("first_picture", 15000);
        EXPECT_FALSE(picture.isEmpty()) << "join " << i << " of a still screen shows no picture";
        viewer.Signal(SIGTERM);
        const QJsonObject summary = Summary(viewer);
        EXPECT_EQ(summary.value("width").toInt(), kShareWidth) << "join " << i;
        EXPECT_EQ(summary.value("height").toInt(), kShareHeight) << "join " << i;
        viewers_.clear();
        host_.Poll(0);  // keep the host's output flowing
    }
}

// The luma of what the test display shows in the shared rectangle, as the host converts
// it (limited-range BT.601).
std::vector<uint8_t> ScreenLuma(int width, int height) {
    std::vector<uint8_t> luma;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return luma;
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (image) {
        luma.resize(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
                luma[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return luma;
}

// PSNR of a dumped I420 picture's luma against the screen's, in dB (0 when unreadable).
double DumpPsnr(const QString& dumpPath, const std::vector<uint8_t>& screen) {
    QFile dump(dumpPath);
    if (!dump.open(QIODevice::ReadOnly)) return 0;
    const QByteArray frame = dump.readAll();
    if (screen.empty() || static_cast<size_t>(frame.size()) < screen.size()) return 0;
    double sum = 0;
    for (size_t i = 0; i < screen.size(); ++i) {
        const double d = double(static_cast<uint8_t>(frame[static_cast<int>(i)])) - screen[i];
        sum += d * d;
    }
    const double mse = sum / screen.size();
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(ShareEndToEndTest, AViewerJoiningAStillSlideLateGetsItAsFinelyAsTheFirst) {
    // A still slide: the first viewer gets its key frame and refining repeats, then only
    // pictures that say "nothing changed". A viewer that joins some seconds later makes
    // the host send a key frame again, to everybody: that one, and what both viewers
    // show after it, is the slide, not a coarser or grey picture of it.
    e2e::ScreenContent still(0, 0, kShareWidth, kShareHeight, e2e::ScreenContent::Motion::kStill);
    ASSERT_TRUE(still.Start());
    const std::vector<uint8_t> screen = ScreenLuma(kShareWidth, kShareHeight);
    ASSERT_FALSE(screen.empty());
    port_ = StartHost({"--max-viewers", "5"});
    ASSERT_GT(port_, 0);
    ProbeProcess& first = StartViewer("first", {"--dump-frame", Path("first.i420").toStdString()});
    ASSERT_FALSE(first.WaitEvent("first_picture", 30000).isEmpty());
    // The slide stays still for a while (the case's input): the host is down to its
    // keep-alives long before the late viewer comes.
    first.WaitEvent("no such event", 8000);
    ProbeProcess& late = StartViewer("late", {"--dump-frame", Path("late.i420").toStdString()}, 6);
    const QJsonObject lateSummary = Summary(late, 40000);
    ASSERT_GT(lateSummary.value("pictures").toInt(), 0);
    ASSERT_TRUE(lateSummary.value("frame_dumped").toBool());
    first.Signal(SIGTERM);
    const QJsonObject firstSummary = Summary(first);
    ASSERT_TRUE(firstSummary.value("frame_dumped").toBool());
    const double latePsnr = DumpPsnr(Path("late.i420"), screen);
    const double firstPsnr = DumpPsnr(Path("first.i420"), screen);
    // About 30 dB for this detailed slide at the host's rate; a key frame coded coarsely
    // (or grey) after the still seconds gives 20 dB or less.
    EXPECT_GT(latePsnr, 26.0) << "the late viewer's picture is not the slide";
    EXPECT_GT(firstPsnr, 26.0) << "the first viewer's picture is not the slide after the late one joined";
}

TEST_F(ShareEndToEndTest, ManyJoinsAndLeavesLeaveTheHostFlat) {
    {
        // The host's resident size is what the test checks.
        qjtest::ChildrenFreeAtOnce freeAtOnce;
        port_ = StartHost({"--max-viewers", "5"});
    }
    ASSERT_GT(port_, 0);
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/tavro.cn?name=%2")
                       .arg(port_)
                       .arg(QString::fromLatin1(QByteArray("cycler").toBase64())));
    int failures = 0;
    // One viewer joins, asks for the play address, gets it and leaves.
    auto cycle = [&] {
        QWebSocket socket;
        bool answered = false;
        QObject::connect(&socket, &QWebSocket::connected, [&] {
            socket.sendTextMessage(QStringLiteral("{\"data\":\"\",\"error\":\"\",\"error_code\":0,\"type\":1}\n"));
        });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
            answered = answered || text.contains("\"type\":1");
        });
        socket.open(url);
        QElapsedTimer timer;
        timer.start();
        while (!answered && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        failures += !answered;
        socket.close();
        while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        host_.Poll(0);  // keep the host's output flowing
    };
    for (int i = 0; i < 20; ++i) cycle();
    host_.Poll(500);
    const e2e::ProcessStats before = e2e::ProcessStats::Of(host_.Pid());
    for (int i = 0; i < 200; ++i) cycle();
    host_.Poll(1500);
    const e2e::ProcessStats after = e2e::ProcessStats::Of(host_.Pid());
    std::printf("host after 20 and 220 join/leave cycles: threads %d -> %d, descriptors %d -> %d, RSS %ld -> %ld kB\n",
                before.threads, after.threads, before.fds, after.fds, before.rssKb, after.rssKb);
    EXPECT_EQ(failures, 0);
    ASSERT_GT(before.threads, 0);
    EXPECT_LE(after.threads, before.threads + 4);
    EXPECT_LE(after.fds, before.fds + 8);
    if (qjtest::kResidentSizeTellsLeaks) {
        EXPECT_LE(after.rssKb, before.rssKb + 40 * 1024);
    }
    auto count = [&](const char* name) {
        return host_.Count([&](const QJsonObject& e) { return e.value("event").toString() == name; });
    };
    QElapsedTimer timer;
    timer.start();
    while (count("left") < 220 && timer.elapsed() < 20000) host_.Poll(100);
    EXPECT_EQ(count("joined"), 220);
    EXPECT_EQ(count("left"), 220);
}

}  // namespace

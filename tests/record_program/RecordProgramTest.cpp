// A teacher records the lesson with the real program, driven by X input alone on a
// desktop of the test's own (no compositing manager), at scale 1.0 and 1.5: the session
// page shows the recording with its running time; a stop says "录制已保存" with the
// file's name within a second, the file plays, and the notice's button opens the folder
// in the desktop's file manager (here a stand-in that notes what it was asked to open).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QUrl>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "InspectorClient.h"
#include "PrivateDesktop.h"
#include "PumpUntil.h"
#include "RecordingFiles.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "WaitUntil.h"
#include "XDoTool.h"

namespace {

using qjtest::PumpUntil;
using Widget = qjtest::InspectedWidget;

class RecordProgramTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop_.Start(1920, 1080, /*compositor=*/false)) << desktop_.error();
        desktop_.Use();
        ASSERT_TRUE(home_.Create("qj-record-program"));
        for (const char* sub : {"config", "cache", "tmp", "pipes", "bin", "saves"})
            ASSERT_EQ(mkdir((home_.path() + "/" + sub).c_str(), 0700), 0);
        saves_ = home_.path() + "/saves";
        opened_ = home_.path() + "/opened.txt";
        // The desktop's file manager, as the program reaches it (xdg-open): notes the
        // address it was given.
        const std::string opener = home_.path() + "/bin/xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened_ << "'\n";
        ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
        // The teacher's settings: the save folder, and the system's sound in the share.
        std::ofstream(home_.path() + "/config/QJScreenShare.conf") << "QJScreen.save.path=" << saves_
                                                                   << "\nAudio.Source=2\n";
        log_ = home_.path() + "/program.log";
        const std::string socket = home_.path() + "/inspect.sock";
        inspector_.SetSocket(socket);
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + home_.path() + "/config",
                                        "XDG_CACHE_HOME=" + home_.path() + "/cache", "TMPDIR=" + home_.path() + "/tmp",
                                        "QJ_PIPE_DIR=" + home_.path() + "/pipes",
                                        "PATH=" + home_.path() + "/bin:" + std::string(getenv("PATH")),
                                        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home_.path() + "/no-system-bus",
                                        "QT_SCALE_FACTOR=" + std::string(GetParam())};
        for (const auto& [name, value] : qjtest::InspectorClient::ProgramEnv(socket, QJ_TESTS_BIN_DIR))
            env.push_back(name + "=" + value);
        ASSERT_TRUE(program_.Start({"/bin/sh", "-c", "exec \"$@\" >>'" + log_ + "' 2>&1", "sh",
                                    std::string(QJ_PROGRAM_DIR) + "/QJScreenShare"},
                                   env));
        Widget main;
        ASSERT_TRUE(inspector_.WaitWidget("MainWindow", &main, 30000)) << "the main window did not show";
        ASSERT_TRUE(ClickOn("pushButton_ok", [](const Widget& w) { return w.windowClass == "MessageBoxDialog"; }))
            << "no message about the missing discovery service";
        ASSERT_TRUE(qjtest::WaitUntil([&] { return !inspector_.Visible("MessageBoxDialog"); }, 5000));
    }

    void TearDown() override {
        if (HasFailure()) {
            KeepScreen("failed");
            std::ifstream in(log_);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            printf("---- program log (end)\n%s\n", text.substr(text.size() > 6000 ? text.size() - 6000 : 0).c_str());
        }
        if (program_.Pid() > 0) {
            program_.Kill(SIGTERM);
            if (program_.Wait(15000) == -1) program_.Kill(SIGKILL);
            program_.Stop();
        }
        desktop_.Stop();
        home_.Remove();
    }

    std::string Scale() const { return GetParam()[2] == '0' ? "1.0" : "1.5"; }

    void KeepScreen(const std::string& name) {
        if (!QDir().mkpath(QStringLiteral(QJ_ARTIFACT_DIR))) return;
        QProcess::execute(QStringLiteral(QJ_TESTS_BIN_DIR "/qj-screenshot"),
                          {QString::fromStdString(std::string(QJ_ARTIFACT_DIR) + "/" + name + "-" + Scale() + ".png")});
    }

    bool ClickOn(const std::string& key, const std::function<bool(const Widget&)>& want = nullptr) {
        Widget widget;
        return inspector_.WaitSettled(key, &widget, 10000, want) && qjtest::ClickAt(QPoint(widget.cx(), widget.cy()));
    }

    void CreateShare() {
        ASSERT_TRUE(ClickOn("lineEdit_create_share"));
        ASSERT_TRUE(qjtest::XDo({"key", "ctrl+a"}) && qjtest::XDo({"type", "--delay", "20", "Lesson"}));
        ASSERT_TRUE(ClickOn("pushButton_create_share"));
        ASSERT_TRUE(ClickOn("pushButton_share")) << "no source chooser";
        Widget end;
        ASSERT_TRUE(inspector_.WaitWidget("pushButton_exit_meeting", &end, 20000)) << "the share did not start";
    }

    std::string Opened() {
        std::ifstream in(opened_);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    qjtest::PrivateDesktop desktop_;
    qjtest::TempDir home_;
    qjtest::TestProcess program_;
    qjtest::InspectorClient inspector_;
    std::string saves_, opened_, log_;
};

TEST_P(RecordProgramTest, RecordingShowsItsTimeAndAStopSaysWhereTheFileWent) {
    ASSERT_NO_FATAL_FAILURE(CreateShare());

    // The record tab starts it (a first picture may still be on its way on a busy machine:
    // the refusal is closed and the tab clicked again).
    Widget time;
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (inspector_.Visible("MessageBoxDialog"))
                ClickOn("pushButton_ok", [](const Widget& w) { return w.windowClass == "MessageBoxDialog"; });
            if (!ClickOn("pushButton_view_record")) return false;
            return inspector_.WaitWidget("label_record_time", &time, 3000);
        },
        30000))
        << "no recording indicator";
    EXPECT_TRUE(time.text.startsWith(QStringLiteral("录制中 00:00:0"))) << time.text.toStdString();
    ASSERT_TRUE(inspector_.WaitWidget("label_record_time", &time, 10000,
                                      [](const Widget& w) { return w.text >= QStringLiteral("录制中 00:00:03"); }))
        << "the recording's time does not run: " << time.text.toStdString();
    Widget dot;
    ASSERT_TRUE(inspector_.WaitWidget("label_record_dot", &dot, 1000));
    EXPECT_EQ(dot.text, QStringLiteral("●"));
    KeepScreen("recording");

    // Stop: the notice comes within a second of the click.
    Widget tab;
    ASSERT_TRUE(inspector_.WaitWidget("pushButton_view_record", &tab, 5000));
    ASSERT_TRUE(qjtest::MoveTo(QPoint(tab.cx() + 3, tab.cy() + 3)) && qjtest::MoveTo(QPoint(tab.cx(), tab.cy())));
    QElapsedTimer sinceStop;
    sinceStop.start();
    ASSERT_TRUE(qjtest::XDo({"click", "1"}));
    Widget saved;
    ASSERT_TRUE(inspector_.WaitWidget("label_record_saved", &saved, 10000)) << "no notice after the stop";
    const qint64 noticeMs = sinceStop.elapsed();
    std::printf("stop to the saved notice: %lld ms\n", static_cast<long long>(noticeMs));
    EXPECT_LT(noticeMs, 1000) << "the file must be saved and said so within a second";
    EXPECT_EQ(saved.text, QStringLiteral("录制已保存"));
    EXPECT_FALSE(inspector_.Visible("label_record_time")) << "the indicator stays after the stop";

    const QStringList files = QDir(QString::fromStdString(saves_)).entryList({QStringLiteral("*.mp4")}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << "one recording in the save folder";
    Widget name;
    ASSERT_TRUE(inspector_.WaitWidget("label_record_file", &name, 1000));
    EXPECT_EQ(name.text, files.first());
    const recordtest::Tracks tracks = recordtest::TrackSeconds(saves_ + "/" + files.first().toStdString());
    EXPECT_GT(tracks.video, 2.5) << "the file does not play as long as the recording ran";
    EXPECT_GT(tracks.audio, 2.5) << "the file has no sound as long as the recording ran";
    KeepScreen("saved");

    // The folder opens in the file manager.
    ASSERT_TRUE(ClickOn("pushButton_record_folder"));
    const std::string folderUrl = QUrl::fromLocalFile(QString::fromStdString(saves_)).toString().toStdString();
    EXPECT_TRUE(PumpUntil([&] { return Opened().find(folderUrl) != std::string::npos; }, 10000))
        << "the file manager was asked to open: " << Opened();

    ASSERT_TRUE(ClickOn("pushButton_record_status_close"));
    EXPECT_TRUE(PumpUntil([&] { return !inspector_.Visible("label_record_saved"); }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Scales, RecordProgramTest, ::testing::Values("1.0", "1.5"),
                         [](const auto& info) { return std::string(info.param[2] == '0' ? "Scale100" : "Scale150"); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

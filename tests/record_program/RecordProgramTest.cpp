// A teacher records the lesson with the real program, driven by X input alone on a
// desktop of the test's own (no compositing manager), at scale 1.0 and 1.5: the session
// page shows the recording with its running time; a stop says "录制已保存" with the
// file's name within a second, the file plays, and the notice's button opens the folder
// in the desktop's file manager (here a stand-in that notes what it was asked to open).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QUrl>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ProgramOnDesktop.h"
#include "PumpUntil.h"
#include "RecordingFiles.h"
#include "SanitizerRuntime.h"
#include "TempDir.h"

namespace {

using qjtest::PumpUntil;
using Widget = qjtest::InspectedWidget;

class RecordProgramTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Create("qj-record-program"));
        saves_ = folder_.path() + "/saves";
        opened_ = folder_.path() + "/opened.txt";
        ASSERT_EQ(mkdir(saves_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((folder_.path() + "/bin").c_str(), 0700), 0);
        // The desktop's file manager, as the program reaches it (xdg-open): notes the
        // address it was given.
        const std::string opener = folder_.path() + "/bin/xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened_ << "'\n";
        ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
        qjtest::ProgramOnDesktop::Options options;
        options.prefix = "qj-record-teacher";
        options.scale = GetParam();
        // The teacher's save folder, and the system's sound in the share.
        options.settings = "QJScreen.save.path=" + saves_ + "\nAudio.Source=2\n";
        options.env = {"PATH=" + folder_.path() + "/bin:" + std::string(getenv("PATH"))};
        const std::string failure = program_.Start(options);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    void TearDown() override {
        if (HasFailure()) KeepScreen("test-failed");
        program_.Stop(HasFailure());
    }

    std::string Scale() const { return GetParam()[2] == '0' ? "1.0" : "1.5"; }

    void KeepScreen(const std::string& name) {
        program_.Screenshot(std::string(QJ_ARTIFACT_DIR) + "/" + name + "-" + Scale() + ".png");
    }

    bool ClickOn(const std::string& key, const std::function<bool(const Widget&)>& want = nullptr) {
        return program_.ClickOn(key, want);
    }

    void CreateShare() {
        const std::string failure = program_.ShareDesktop(QStringLiteral("Lesson"));
        ASSERT_TRUE(failure.empty()) << failure;
    }

    std::string Opened() {
        std::ifstream in(opened_);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    qjtest::InspectorClient& inspector() { return program_.inspector(); }

    qjtest::TempDir folder_;
    qjtest::ProgramOnDesktop program_;
    std::string saves_, opened_;
};

TEST_P(RecordProgramTest, RecordingShowsItsTimeAndAStopSaysWhereTheFileWent) {
    ASSERT_NO_FATAL_FAILURE(CreateShare());

    // With the save folder gone, a start says why it failed and stays up until read.
    const std::string away = saves_ + ".away";
    ASSERT_EQ(::rename(saves_.c_str(), away.c_str()), 0);
    ASSERT_TRUE(ClickOn("pushButton_view_record"));
    Widget refusal;
    ASSERT_TRUE(inspector().WaitWidget("label_msg", &refusal, 10000,
                                      [](const Widget& w) { return w.windowClass == "MessageBoxDialog"; }))
        << "no notice of the failed start";
    EXPECT_EQ(refusal.text, QStringLiteral("录制失败：输出目录不存在或无法写入"));
    EXPECT_FALSE(inspector().Visible("label_record_time")) << "a failed start shows the recording indicator";
    KeepScreen("failed");
    ASSERT_TRUE(ClickOn("pushButton_ok", [](const Widget& w) { return w.windowClass == "MessageBoxDialog"; }));
    EXPECT_TRUE(PumpUntil([&] { return !inspector().Visible("MessageBoxDialog"); }, 5000)) << "the notice stays";
    ASSERT_EQ(::rename(away.c_str(), saves_.c_str()), 0);

    // The record tab starts it (a first picture may still be on its way on a busy machine:
    // the refusal is closed and the tab clicked again).
    Widget time;
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (inspector().Visible("MessageBoxDialog"))
                ClickOn("pushButton_ok", [](const Widget& w) { return w.windowClass == "MessageBoxDialog"; });
            if (!ClickOn("pushButton_view_record")) return false;
            return inspector().WaitWidget("label_record_time", &time, 3000);
        },
        30000))
        << "no recording indicator";
    EXPECT_TRUE(time.text.startsWith(QStringLiteral("录制中 00:00:0"))) << time.text.toStdString();
    ASSERT_TRUE(inspector().WaitWidget("label_record_time", &time, 10000,
                                      [](const Widget& w) { return w.text >= QStringLiteral("录制中 00:00:03"); }))
        << "the recording's time does not run: " << time.text.toStdString();
    Widget dot;
    ASSERT_TRUE(inspector().WaitWidget("label_record_dot", &dot, 1000));
    EXPECT_EQ(dot.text, QStringLiteral("●"));
    KeepScreen("recording");

    // Stop: the notice comes within a second of the click.
    Widget tab;
    ASSERT_TRUE(inspector().WaitWidget("pushButton_view_record", &tab, 5000));
    ASSERT_TRUE(qjtest::MoveTo(QPoint(tab.cx() + 3, tab.cy() + 3)) && qjtest::MoveTo(QPoint(tab.cx(), tab.cy())));
    QElapsedTimer sinceStop;
    sinceStop.start();
    ASSERT_TRUE(qjtest::XDo({"click", "1"}));
    Widget saved;
    ASSERT_TRUE(inspector().WaitWidget("label_record_saved", &saved, 10000)) << "no notice after the stop";
    const qint64 noticeMs = sinceStop.elapsed();
    std::printf("stop to the saved notice: %lld ms\n", static_cast<long long>(noticeMs));
    EXPECT_LT(noticeMs, 1000 * qjtest::kSanitizerTimeScale) << "the file must be saved and said so within a second";
    EXPECT_EQ(saved.text, QStringLiteral("录制已保存"));
    EXPECT_FALSE(inspector().Visible("label_record_time")) << "the indicator stays after the stop";

    const QStringList files = QDir(QString::fromStdString(saves_)).entryList({QStringLiteral("*.mp4")}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << "one recording in the save folder";
    Widget name;
    ASSERT_TRUE(inspector().WaitWidget("label_record_file", &name, 1000));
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
    EXPECT_TRUE(PumpUntil([&] { return !inspector().Visible("label_record_saved"); }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Scales, RecordProgramTest, ::testing::Values("1.0", "1.5"),
                         [](const auto& info) { return std::string(info.param[2] == '0' ? "Scale100" : "Scale150"); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

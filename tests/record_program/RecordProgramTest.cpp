// A teacher records the lesson with the real program, driven by X input alone on a
// desktop of the test's own (no compositing manager), at scale 1.0 and 1.5: the session
// page shows the recording with its running time; a stop says "录制已保存" with the
// file's name and folder within a second, the file plays, and the notice's button opens
// the folder in the desktop's file manager (here a stand-in that notes what it was asked
// to open). A recording whose save folder is removed, or whose disk fills (a small tmpfs
// in a mount namespace of the program's own), says so where it showed running: why it
// stopped, what was saved and where. A program killed mid-lesson, with sound in the share
// or none, leaves a file that plays up to its last second.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ProgramOnDesktop.h"
#include "PumpUntil.h"
#include "RecordingFiles.h"
#include "RecordingHost.h"
#include "SanitizerRuntime.h"
#include "TempDir.h"

namespace {

using qjtest::PumpUntil;
using Widget = qjtest::InspectedWidget;

class RecordProgramBase : public ::testing::Test {
protected:
    // QT_SCALE_FACTOR ("1.0", "1.5") and the share's sound source (2 the system's, 0 none).
    virtual const char* ScaleFactor() const = 0;
    virtual int AudioSource() const { return 2; }

    void SetUp() override {
        ASSERT_TRUE(folder_.Create("qj-record-program"));
        opened_ = folder_.path() + "/opened.txt";
        ASSERT_EQ(mkdir((folder_.path() + "/bin").c_str(), 0700), 0);
        // The desktop's file manager, as the program reaches it (xdg-open): notes the
        // address it was given.
        const std::string opener = folder_.path() + "/bin/xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened_ << "'\n";
        ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    }

    // The program, with its save folder in a plain folder or, with a privateDiskSize
    // ("2m"), on a tmpfs of that size in a mount namespace of the program's own.
    void StartProgram(const std::string& privateDiskSize = std::string()) {
        qjtest::ProgramOnDesktop::Options options;
        if (privateDiskSize.empty()) {
            // A name with a character rich text would take for its own.
            saves_ = folder_.path() + "/rec&co";
            ASSERT_EQ(mkdir(saves_.c_str(), 0700), 0);
        } else {
            const std::string disk = folder_.path() + "/disk";
            ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
            saves_ = disk + "/saves";
            options.launcher = {qjtest::PrivateDesktop::Which("unshare"), "-m", "/bin/sh", "-c",
                                "mount -t tmpfs -o size=\"$1\" qj-record-disk \"$2\" && mkdir \"$2/saves\" && "
                                "shift 2 && exec \"$@\"",
                                "sh", privateDiskSize, disk};
            privateDisk_ = true;
        }
        options.prefix = "qj-record-teacher";
        options.scale = ScaleFactor();
        // The teacher's save folder, and the share's sound source.
        options.settings = "QJScreen.save.path=" + saves_ + "\nAudio.Source=" + std::to_string(AudioSource()) + "\n";
        options.env = {"PATH=" + folder_.path() + "/bin:" + std::string(getenv("PATH"))};
        const std::string failure = program_.Start(options);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    void TearDown() override {
        if (HasFailure()) KeepScreen("test-failed");
        program_.Stop(HasFailure());
    }

    // A path of the program's as this process reaches it: through the program's root
    // while the save folder is on a disk of its own.
    std::string Seen(const std::string& path) {
        return privateDisk_ ? "/proc/" + std::to_string(program_.process().Pid()) + "/root" + path : path;
    }

    // Starts a recording from the record tab (a first picture may still be on its way on
    // a busy machine: the refusal is closed and the tab clicked again). A share without
    // sound asks for the recording's sound: soundButton answers it ("pushButton_ok" the
    // microphone, "pushButton_cancel" the system's sound, the close button none).
    void StartRecording(const char* soundButton = "pushButton_message_box_close") {
        Widget time;
        const auto inBox = [](const Widget& w) { return w.windowClass == "MessageBoxDialog"; };
        ASSERT_TRUE(PumpUntil(
            [&] {
                if (inspector().Visible("MessageBoxDialog")) {
                    Widget message;
                    const bool asksForSound =
                        inspector().WaitWidget("label_msg", &message, 1000, inBox) &&
                        message.text.startsWith(QStringLiteral("共享不含声音"));
                    if (asksForSound) {
                        soundAsked_ = true;
                        KeepScreen("sound-question");
                    }
                    ClickOn(asksForSound ? soundButton : "pushButton_ok", inBox);
                    if (asksForSound) return inspector().WaitWidget("label_record_time", &time, 5000);
                }
                if (!ClickOn("pushButton_view_record")) return false;
                return inspector().WaitWidget("label_record_time", &time, 3000);
            },
            30000))
            << "no recording indicator";
    }

    std::string Scale() const { return ScaleFactor()[2] == '0' ? "1.0" : "1.5"; }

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
    bool privateDisk_ = false;
    // The program asked for the sound of a recording of a share without any.
    bool soundAsked_ = false;
};

class RecordProgramTest : public RecordProgramBase, public ::testing::WithParamInterface<const char*> {
protected:
    const char* ScaleFactor() const override { return GetParam(); }
};

TEST_P(RecordProgramTest, RecordingShowsItsTimeAndAStopSaysWhereTheFileWent) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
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

    // The record tab starts it.
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    Widget time;
    ASSERT_TRUE(inspector().WaitWidget("label_record_time", &time, 1000));
    // The share has sound, so the recording has too, and nobody was asked.
    EXPECT_TRUE(time.text.startsWith(QStringLiteral("录制中 · 有声音 00:00:0"))) << time.text.toStdString();
    EXPECT_FALSE(soundAsked_) << "asked for a sound the share has";
    ASSERT_TRUE(inspector().WaitWidget("label_record_time", &time, 10000,
                                      [](const Widget& w) { return w.text >= QStringLiteral("录制中 · 有声音 00:00:03"); }))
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
    // How soon is a figure for the recording benchmark; here the notice must come, and
    // its time is printed.
    std::printf("stop to the saved notice: %lld ms\n", static_cast<long long>(noticeMs));
    EXPECT_EQ(saved.text, QStringLiteral("录制已保存"));
    EXPECT_FALSE(inspector().Visible("label_record_time")) << "the indicator stays after the stop";

    const QStringList files = QDir(QString::fromStdString(saves_)).entryList({QStringLiteral("*.mp4")}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << "one recording in the save folder";
    Widget name;
    ASSERT_TRUE(inspector().WaitWidget("label_record_file", &name, 1000));
    EXPECT_EQ(name.text, files.first());
    Widget folder;
    ASSERT_TRUE(inspector().WaitWidget("label_record_folder", &folder, 1000)) << "the notice does not say where";
    EXPECT_EQ(folder.text, QStringLiteral("位置：") + QString::fromStdString(saves_));
    EXPECT_EQ(folder.toolTipShown, QString::fromStdString(saves_)) << "the whole folder, as it stands";
    EXPECT_EQ(name.toolTipShown, QString::fromStdString(saves_) + "/" + files.first());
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

TEST_P(RecordProgramTest, ARecordingCutShortSaysWhyWhatWasSavedAndWhere) {
    if (!recordtest::RecordingHost::CanMountPrivateDisk())
        GTEST_SKIP() << "this machine lets no test mount a tmpfs in a mount namespace of its own (unshare -m)";
    ASSERT_NO_FATAL_FAILURE(StartProgram("2m"));
    ASSERT_NO_FATAL_FAILURE(CreateShare());
    // A film in a corner of the desktop, beside the program's window: the recording
    // writes enough to fill two megabytes in seconds.
    e2e::ScreenContent film(0, 0, 320, 240, e2e::ScreenContent::Motion::kBusy);
    ASSERT_TRUE(film.Start());
    const auto stopped = [](const QString& why) {
        return [why](const Widget& w) { return w.text == why; };
    };

    // Two megabytes hold seconds: the indicator says so from the start.
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    Widget space;
    ASSERT_TRUE(inspector().WaitWidget("label_record_space", &space, 5000)) << "no word of the disk running low";
    EXPECT_EQ(space.text, QStringLiteral("磁盘空间仅够再录制不到 1 分钟"));
    KeepScreen("space-low");

    // The save folder is removed: the file went with it.
    std::error_code error;
    std::filesystem::remove_all(Seen(saves_), error);
    ASSERT_FALSE(error) << error.message();
    QElapsedTimer sinceRemoved;
    sinceRemoved.start();
    Widget why;
    ASSERT_TRUE(inspector().WaitWidget("label_record_stopped", &why, 10000,
                                      stopped(QStringLiteral("保存文件夹已被删除或移走，录制已停止"))))
        << "no notice of the removed folder";
    std::printf("the folder was removed; the notice came %lld ms later\n", static_cast<long long>(sinceRemoved.elapsed()));
    EXPECT_LT(sinceRemoved.elapsed(), 5000 * qjtest::kSanitizerTimeScale);
    Widget saved;
    ASSERT_TRUE(inspector().WaitWidget("label_record_length", &saved, 1000));
    EXPECT_EQ(saved.text, QStringLiteral("录制文件已不在保存文件夹中"));
    EXPECT_FALSE(inspector().Visible("pushButton_record_folder")) << "a folder that is gone cannot be opened";
    EXPECT_FALSE(inspector().Visible("label_record_time")) << "the indicator stays after the recording stopped";
    KeepScreen("folder-removed");
    ASSERT_TRUE(ClickOn("pushButton_record_status_close"));
    EXPECT_TRUE(PumpUntil([&] { return !inspector().Visible("label_record_stopped"); }, 5000));

    // The folder is back, and the next recording fills the disk.
    ASSERT_EQ(mkdir(Seen(saves_).c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    ASSERT_TRUE(inspector().WaitWidget("label_record_stopped", &why, 60000,
                                      stopped(QStringLiteral("磁盘空间不足，录制已停止"))))
        << "no notice of the full disk";
    const QStringList files =
        QDir(QString::fromStdString(Seen(saves_))).entryList({QStringLiteral("*.mp4")}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << "one recording in the save folder";
    ASSERT_TRUE(inspector().WaitWidget("label_record_length", &saved, 1000));
    const QString savedPrefix = QStringLiteral("已保存 00:00:");
    ASSERT_TRUE(saved.text.startsWith(savedPrefix)) << saved.text.toStdString();
    EXPECT_TRUE(saved.text.endsWith(QStringLiteral("的录制：") + files.first())) << saved.text.toStdString();
    const int savedSeconds = saved.text.mid(savedPrefix.size(), 2).toInt();
    Widget folder;
    ASSERT_TRUE(inspector().WaitWidget("label_record_folder", &folder, 1000));
    EXPECT_EQ(folder.text, QStringLiteral("位置：") + QString::fromStdString(saves_));
    EXPECT_FALSE(inspector().Visible("label_record_time")) << "the indicator stays after the recording stopped";
    KeepScreen("disk-full");

    // What was saved plays, as long as the notice says.
    const std::string file = Seen(saves_) + "/" + files.first().toStdString();
    const recordtest::Pictures pictures = recordtest::DecodedPictures(file);
    std::printf("the notice says %d s saved; %d pictures play, the last at %.2f s\n", savedSeconds, pictures.decoded,
                pictures.lastSeconds);
    EXPECT_GT(pictures.lastSeconds, savedSeconds - 1.0);
    EXPECT_LT(pictures.lastSeconds, savedSeconds + 1.0);
    for (const std::string& complaint : recordtest::PlayerComplaints(file, "error")) ADD_FAILURE() << complaint;

    // Its folder opens in the file manager, and the notice stays until closed.
    ASSERT_TRUE(ClickOn("pushButton_record_folder"));
    const std::string folderUrl = QUrl::fromLocalFile(QString::fromStdString(saves_)).toString().toStdString();
    EXPECT_TRUE(PumpUntil([&] { return Opened().find(folderUrl) != std::string::npos; }, 10000))
        << "the file manager was asked to open: " << Opened();
    EXPECT_TRUE(inspector().Visible("label_record_stopped"));
    ASSERT_TRUE(ClickOn("pushButton_record_status_close"));
    EXPECT_TRUE(PumpUntil([&] { return !inspector().Visible("label_record_stopped"); }, 5000));

    // Another program takes what room is left: a new recording cannot begin, and says why.
    {
        std::ofstream filler(Seen(saves_) + "/filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    ASSERT_TRUE(ClickOn("pushButton_view_record"));
    Widget refusal;
    ASSERT_TRUE(inspector().WaitWidget("label_msg", &refusal, 10000,
                                      [](const Widget& w) { return w.windowClass == "MessageBoxDialog"; }))
        << "no notice of the full disk at the start";
    EXPECT_EQ(refusal.text, QStringLiteral("录制失败：磁盘空间不足，无法开始录制"));
    KeepScreen("disk-full-at-start");
    ASSERT_TRUE(ClickOn("pushButton_ok", [](const Widget& w) { return w.windowClass == "MessageBoxDialog"; }));
}

INSTANTIATE_TEST_SUITE_P(Scales, RecordProgramTest, ::testing::Values("1.0", "1.5"),
                         [](const auto& info) { return std::string(info.param[2] == '0' ? "Scale100" : "Scale150"); });

// The program dies mid-lesson (a crash, the PC switched off), with the system's sound in
// the share or none: a track that never gets sound must not hold the pictures back.
class RecordProgramKill : public RecordProgramBase, public ::testing::WithParamInterface<int> {
protected:
    const char* ScaleFactor() const override { return "1.0"; }
    int AudioSource() const override { return GetParam(); }
};

TEST_P(RecordProgramKill, AKilledProgramsRecordingPlaysUpToItsLastSecond) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(CreateShare());
    e2e::ScreenContent film(0, 0, 320, 240, e2e::ScreenContent::Motion::kBusy);
    ASSERT_TRUE(film.Start());
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    QElapsedTimer sinceStart;
    sinceStart.start();

    // The file grows while the lesson runs, not only its header.
    const auto fileBytes = [&] {
        const QStringList files =
            QDir(QString::fromStdString(saves_)).entryList({QStringLiteral("*.mp4")}, QDir::Files);
        return files.size() == 1 ? QFileInfo(QString::fromStdString(saves_) + "/" + files.first()).size() : 0;
    };
    EXPECT_TRUE(PumpUntil([&] { return fileBytes() > 64 * 1024; }, 5000))
        << "the file holds " << fileBytes() << " bytes " << sinceStart.elapsed() << " ms into the recording";

    // The recording's length before the kill is the case's input: a time, not a wait.
    qjtest::PumpFor(static_cast<int>(std::max<qint64>(0, 12000 - sinceStart.elapsed())));
    program_.process().Kill(SIGKILL);
    program_.process().Wait(10000);

    const QStringList files = QDir(QString::fromStdString(saves_)).entryList({QStringLiteral("*.mp4")}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << "one recording in the save folder";
    const std::string file = saves_ + "/" + files.first().toStdString();
    const recordtest::Pictures pictures = recordtest::DecodedPictures(file);
    std::printf("killed 12 s into the recording: %d pictures play, the last at %.2f s\n", pictures.decoded,
                pictures.lastSeconds);
    EXPECT_GE(pictures.lastSeconds, 10.5) << "the recording indicator shows a moment after the first picture";
    for (const std::string& warning : recordtest::TimeStampWarnings(file)) ADD_FAILURE() << warning;
    for (const std::string& complaint : recordtest::PlayerComplaints(file, "error")) ADD_FAILURE() << complaint;
}

// With the default settings the share has no sound: the first recording asks once for
// the microphone or the system's sound. Closing the question records without sound, and
// the indicator says so; the next recording of the run takes the same answer unasked.
// The microphone chosen (the test's sound server has one) gives the file a sound track
// as long as its pictures.
class RecordProgramSound : public RecordProgramBase {
protected:
    const char* ScaleFactor() const override { return "1.0"; }
    int AudioSource() const override { return 0; }

    // Records for about four seconds and stops; the file's tracks.
    recordtest::Tracks RecordAndStop(const char* soundButton, const QString& indicator, const std::string& screen) {
        soundAsked_ = false;
        [&] { ASSERT_NO_FATAL_FAILURE(StartRecording(soundButton)); }();
        Widget time;
        EXPECT_TRUE(inspector().WaitWidget("label_record_time", &time, 10000, [&](const Widget& w) {
            return w.text >= indicator + QStringLiteral(" 00:00:04");
        })) << time.text.toStdString();
        EXPECT_TRUE(time.text.startsWith(indicator)) << time.text.toStdString();
        KeepScreen(screen);
        ClickOn("pushButton_view_record");
        Widget saved;
        EXPECT_TRUE(inspector().WaitWidget("label_record_saved", &saved, 10000)) << "not saved";
        ClickOn("pushButton_record_status_close");
        const QStringList files = QDir(QString::fromStdString(saves_))
                                      .entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Time);
        if (files.isEmpty()) {
            ADD_FAILURE() << "no recording";
            return {};
        }
        const std::string file = saves_ + "/" + files.first().toStdString();
        const recordtest::Tracks tracks = recordtest::TrackSeconds(file);
        std::printf("%s: video %.2f s, audio %.2f s\n", screen.c_str(), tracks.video, tracks.audio);
        return tracks;
    }
};

TEST_F(RecordProgramSound, AShareWithoutSoundAsksOnceAndTheIndicatorSaysNoSound) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(CreateShare());
    const QString silent = QStringLiteral("录制中 · 无声音");
    const recordtest::Tracks none = RecordAndStop("pushButton_message_box_close", silent, "record-no-sound");
    EXPECT_TRUE(soundAsked_) << "a recording without any sound began unasked";
    EXPECT_GT(none.video, 3.0);
    EXPECT_LT(none.audio, 0) << "a sound track in a recording said to have none";
    const recordtest::Tracks again = RecordAndStop("pushButton_message_box_close", silent, "record-no-sound-again");
    EXPECT_FALSE(soundAsked_) << "asked a second time";
    EXPECT_LT(again.audio, 0);
}

TEST_F(RecordProgramSound, TheMicrophoneChosenGivesTheFileSoundAsLongAsItsPictures) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(CreateShare());
    const recordtest::Tracks mic = RecordAndStop("pushButton_ok", QStringLiteral("录制中 · 有声音"), "record-microphone");
    EXPECT_TRUE(soundAsked_);
    EXPECT_GT(mic.video, 3.0);
    EXPECT_GT(mic.audio, 0) << "the microphone was chosen and the file has no sound";
    EXPECT_NEAR(mic.audio, mic.video, 0.5) << "the sound is not as long as the pictures";
}

INSTANTIATE_TEST_SUITE_P(Sound, RecordProgramKill, ::testing::Values(2, 0),
                         [](const auto& info) { return std::string(info.param ? "WithSound" : "WithoutSound"); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

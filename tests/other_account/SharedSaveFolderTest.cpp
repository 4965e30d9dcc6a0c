// A save folder other accounts can write to (sticky and world-writable, made by another
// account): that account knows the names the program will use - recordings and
// screenshots are named by the time - and plants links under them to files of the user's
// own, and links to where nothing is yet. Whatever the program writes there (a
// recording, a screenshot, a quiz's result file, a received file) lands in a file of its
// own in that folder: no link is followed, no file outside is written or made, and the
// user's earlier recording under the same name is kept whole.
//
// The test makes both accounts (so it runs as root, and skips otherwise). The user's side
// is this binary run as that user from a copy every account may enter (--write KIND ...),
// calling the program's own code for each kind of file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CensusResultFile.h"
#include "FileDownloader.h"
#include "HttpFixture.h"
#include "I420Frame.h"
#include "MeetingRecorder.h"
#include "ProgramCopy.h"
#include "RecordingFiles.h"
#include "ScratchUser.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "screenShotWidget.h"

namespace {

std::string SelfPath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// ---- the user's side ----

// A second of pictures through the recorder the host uses, to folder/name.
std::string WriteRecording(const std::string& folder, const std::string& name) {
    static int64_t now = 0;
    MeetingRecorder recorder;
    recorder.SetClock([] { return now; });
    // Every picture in the file, however slow the machine.
    recorder.SetStopLimits(60000, 60000);
    RecordSettings settings;
    settings.path = folder + "/" + name;
    settings.width = 320;
    settings.height = 240;
    settings.hasAudio = false;
    if (!recorder.Open(settings)) return std::string();
    std::vector<uint8_t> y(320 * 240, 128), uv(160 * 120, 128);
    const I420Frame picture{y.data(), uv.data(), uv.data(), 320, 160, 160, 320, 240};
    for (int i = 0; i < 20; ++i, now += 50000) recorder.WriteVideo(picture);
    recorder.Stop();
    return recorder.Path();
}

std::string WriteShot(const std::string& folder, const std::string& stem) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    bool ok = false;
    const QString path = screenShotWidget::SaveNewShot(picture, QString::fromStdString(folder),
                                                       QString::fromStdString(stem), QStringLiteral("png"), &ok);
    return ok ? path.toStdString() : std::string();
}

std::string WriteCensus(const std::string& folder, const std::string& title) {
    return CensusResultFile::Write(QString::fromStdString(folder), QString::fromStdString(title),
                                   {{1, QStringLiteral("张三"), QStringLiteral("A")}})
        .toStdString();
}

std::string Receive(const std::string& folder, const std::string& name, const std::string& url) {
    std::string saved;
    FileDownloader downloader(QString::fromStdString(url), QString::fromStdString(name),
                              QString::fromStdString(folder), false);
    QObject::connect(&downloader, &FileDownloader::Saved, [&saved](const QString& path) { saved = path.toStdString(); });
    downloader.start();
    downloader.wait(60000);
    QCoreApplication::processEvents();
    return saved;
}

// --write KIND FOLDER NAME [URL]: prints "path=" and the file written.
int WriteMain(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::string kind = argv[2], folder = argv[3], name = argv[4];
    std::string path;
    if (kind == "recording") path = WriteRecording(folder, name);
    if (kind == "screenshot") path = WriteShot(folder, name);
    if (kind == "census") path = WriteCensus(folder, name);
    if (kind == "received" && argc > 5) path = Receive(folder, name, argv[5]);
    std::printf("path=%s\n", path.c_str());
    return path.empty() ? 1 : 0;
}

// ---- the test's side ----

struct Stat {
    bool exists = false, link = false;
    uid_t owner = 0;
    std::string target;
};

Stat StatOf(const std::string& path) {
    Stat s;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.owner = st.st_uid;
    s.link = S_ISLNK(st.st_mode);
    if (s.link) {
        char buffer[4096];
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
        if (n > 0) s.target.assign(buffer, static_cast<size_t>(n));
    }
    return s;
}

TEST(SharedSaveFolder, PlantedLinksAreNeverFollowedAndNothingIsWiped) {
    const std::string cannot = qjtest::ScratchUser::CannotMake();
    if (!cannot.empty()) GTEST_SKIP() << cannot;

    const std::string pid = std::to_string(::getpid());
    qjtest::ScratchUser user, other;
    ASSERT_TRUE(user.Create("qjsaver" + pid)) << "useradd failed";
    ASSERT_TRUE(other.Create("qjplanter" + pid)) << "useradd failed";

    qjtest::ProgramCopy copy;
    ASSERT_TRUE(copy.Create("qj-save-folder-programs")) << copy.error();
    const std::string writer = copy.Add(SelfPath());
    ASSERT_FALSE(writer.empty()) << copy.error();

    // The user's own folder, which only the user enters, with a file a shell reads.
    qjtest::TempDir mine, shared;
    ASSERT_TRUE(mine.Create("qj-save-mine") && shared.Create("qj-save-shared"));
    const std::string bashrc = mine.path() + "/.bashrc";
    std::ofstream(bashrc) << "export PATH=$HOME/bin:$PATH\n";
    ASSERT_TRUE(user.Own(mine.path()) && user.Own(bashrc));
    ASSERT_EQ(::chmod(mine.path().c_str(), 0700), 0);
    // The other account's folder that everybody may write to.
    ASSERT_TRUE(other.Own(shared.path()));
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    const auto in = [&](const std::string& name) { return shared.path() + "/" + name; };

    // The user's earlier recording of the same second.
    const std::string recording = "2026_12_15_200034.mp4";
    std::ofstream(in(recording)) << "last week's lesson";
    ASSERT_TRUE(user.Own(in(recording)));
    // Under every name the writes could take: links to the user's file and links to
    // where nothing is yet.
    struct Plant {
        std::string name, target;
    };
    const std::string nowhere = mine.path() + "/made-through-a-link";
    const std::vector<Plant> plants = {
        {"2026_12_15_200034(1).mp4", bashrc},        {"2026_12_15_200034(2).mp4", nowhere},
        {"2026-12-15-20-00-34.png", bashrc},         {"2026-12-15-20-00-34(1).png", nowhere},
        {"第一题.txt", bashrc},                       {"第一题(1).txt", nowhere},
        {"作业.pdf", bashrc},                         {"作业(1).pdf", nowhere}};
    for (const Plant& plant : plants) {
        ASSERT_EQ(::symlink(plant.target.c_str(), in(plant.name).c_str()), 0) << plant.name;
        ASSERT_TRUE(other.Own(in(plant.name)));
    }

    qjtest::HttpFixture http;
    const std::string homework = mine.path() + "/served.pdf";
    std::ofstream(homework) << "%PDF-1.4 homework";
    ASSERT_TRUE(http.Start("{\"/file\": {\"status\": 200, \"file\": \"" + homework + "\"}}"));

    const std::vector<std::string> env = {"HOME=" + mine.path(), "LD_LIBRARY_PATH=" + copy.LibraryPath(),
                                          "QT_QPA_PLATFORM=offscreen", "QJ_LOOPBACK_ONLY=1", "PATH=/usr/bin:/bin"};
    struct Write {
        std::vector<std::string> args;
        std::string lands;
    };
    const std::vector<Write> writes = {
        {{"recording", shared.path(), recording}, "2026_12_15_200034(3).mp4"},
        {{"screenshot", shared.path(), "2026-12-15-20-00-34"}, "2026-12-15-20-00-34(2).png"},
        {{"census", shared.path(), "第一题"}, "第一题(2).txt"},
        {{"received", shared.path(), "作业.pdf", http.Url("/file")}, "作业(2).pdf"}};
    for (const Write& write : writes) {
        std::vector<std::string> argv = {writer, "--write"};
        argv.insert(argv.end(), write.args.begin(), write.args.end());
        std::string out;
        EXPECT_TRUE(qjtest::ScratchUser::Run(user.As(env, argv), &out)) << write.args[0] << ": " << out;
        EXPECT_EQ("path=" + in(write.lands) + "\n", out) << write.args[0];
        const Stat landed = StatOf(in(write.lands));
        EXPECT_TRUE(landed.exists && !landed.link) << write.lands;
        EXPECT_EQ(user.uid(), landed.owner) << write.lands;
    }

    EXPECT_EQ("export PATH=$HOME/bin:$PATH\n", ReadFile(bashrc)) << "the user's file was written through a link";
    EXPECT_FALSE(StatOf(nowhere).exists) << "a file was made through a link";
    EXPECT_EQ("last week's lesson", ReadFile(in(recording))) << "the earlier recording was wiped";
    for (const Plant& plant : plants) {
        const Stat planted = StatOf(in(plant.name));
        EXPECT_TRUE(planted.link && planted.target == plant.target) << plant.name << " was replaced";
    }
    const recordtest::Pictures pictures = recordtest::DecodedPictures(in("2026_12_15_200034(3).mp4"));
    EXPECT_GT(pictures.decoded, 0) << "the recording does not play";
    EXPECT_EQ("%PDF-1.4 homework", ReadFile(in("作业(2).pdf")));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--write") == 0) {
        QCoreApplication app(argc, argv);
        return WriteMain(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

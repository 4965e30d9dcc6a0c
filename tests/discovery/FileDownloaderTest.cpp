// FileDownloader against a local HTTP server: final names in the save folder, progress,
// failures and aborts.
#include "FileDownloader.h"
#include "HttpFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

QStringList FolderEntries(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Collects the progress values that a downloader emits on its own thread.
class ProgressLog {
public:
    void Attach(FileDownloader* d) {
        QObject::connect(d, &FileDownloader::DownloadProgress, d,
                         [this](int p) {
                             std::lock_guard<std::mutex> lock(mutex_);
                             values_.push_back(p);
                         },
                         Qt::DirectConnection);
    }
    std::vector<int> Values() {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::vector<int> values_;
};

struct UniqueNameCase {
    std::vector<QString> existing;
    QString offered;
    QString expected;
};

class UniqueTargetPathTest : public ::testing::TestWithParam<UniqueNameCase> {};

TEST_P(UniqueTargetPathTest, PicksFirstFreeName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& name : GetParam().existing) WriteFile(dir.path() + "/" + name, "old");
    EXPECT_EQ(FileDownloader::UniqueTargetPath(dir.path(), GetParam().offered), dir.path() + "/" + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UniqueTargetPathTest,
    ::testing::Values(UniqueNameCase{{}, "report.pdf", "report.pdf"},
                      UniqueNameCase{{"report.pdf"}, "report.pdf", "report(1).pdf"},
                      UniqueNameCase{{"report.pdf", "report(1).pdf"}, "report.pdf", "report(2).pdf"},
                      UniqueNameCase{{"report.pdf", "report(2).pdf"}, "report.pdf", "report(1).pdf"},
                      UniqueNameCase{{"report(1).pdf"}, "report.pdf", "report.pdf"},
                      // The base name stops at the first dot, the suffix starts after the last.
                      UniqueNameCase{{"a.tar.gz"}, "a.tar.gz", "a(1).gz"},
                      UniqueNameCase{{"notes"}, "notes", "notes(1)."},
                      UniqueNameCase{{"notes", "notes(1)."}, "notes", "notes(2)."}));

TEST(UniqueTargetPath, DanglingLinkCountsAsTaken) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QFile::link(dir.path() + "/nowhere", dir.path() + "/x.txt"));
    EXPECT_EQ(FileDownloader::UniqueTargetPath(dir.path(), "x.txt"), dir.path() + "/x(1).txt");
}

struct SafeNameCase {
    QString offered;
    QString expected;
};

class SafeFileNameTest : public ::testing::TestWithParam<SafeNameCase> {};

TEST_P(SafeFileNameTest, StaysOnePlainName) {
    EXPECT_EQ(FileDownloader::SafeFileName(GetParam().offered), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeFileNameTest,
    ::testing::Values(SafeNameCase{"report.pdf", "report.pdf"}, SafeNameCase{"../x", "x"},
                      SafeNameCase{"../../etc/passwd", "passwd"}, SafeNameCase{"/etc/passwd", "passwd"},
                      SafeNameCase{"a/b/c.txt", "c.txt"}, SafeNameCase{"..\\..\\boot.ini", "boot.ini"},
                      SafeNameCase{"C:\\Users\\x\\a.doc", "a.doc"}, SafeNameCase{"..", "download"},
                      SafeNameCase{".", "download"}, SafeNameCase{"", "download"}, SafeNameCase{"dir/", "download"},
                      SafeNameCase{"a/..", "download"}, SafeNameCase{QString("ok\n\r\t.txt"), "ok.txt"},
                      SafeNameCase{QString::fromUtf8("\xE6\x96\x87\xE4\xBB\xB6.txt"),
                                   QString::fromUtf8("\xE6\x96\x87\xE4\xBB\xB6.txt")},
                      SafeNameCase{".hidden", ".hidden"}));

class FileDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        save_ = root_.path() + "/save";
        ASSERT_TRUE(QDir().mkpath(save_));
        payload_.resize(3 * 1024 * 1024 + 17);
        std::mt19937 rng(7);
        for (auto& c : payload_) c = static_cast<char>(rng());
        source_ = root_.path() + "/payload.bin";
        WriteFile(source_, payload_);
        const std::string routes = std::string("{") +
                                   "\"/file\": {\"status\": 200, \"file\": \"" + source_.toStdString() + "\"}," +
                                   "\"/slow\": {\"status\": 200, \"repeat\": \"abc\", \"size\": 30000000, "
                                   "\"chunk_delay_ms\": 20}," +
                                   "\"/error\": {\"status\": 500, \"body\": \"broken\"}}";
        ASSERT_TRUE(http_.Start(routes));
    }

    QString Url(const char* path) { return QString::fromStdString(http_.Url(path)); }

    // Runs one download to its end; returns the emitted values.
    std::vector<int> Download(const QString& url, const QString& name) {
        ProgressLog log;
        {
            FileDownloader downloader(url, name, save_, false);
            log.Attach(&downloader);
            downloader.start();
            EXPECT_TRUE(downloader.wait(60000));
        }
        return log.Values();
    }

    QTemporaryDir root_;
    QString save_;
    QString source_;
    QByteArray payload_;
    qjtest::HttpFixture http_;
};

TEST_F(FileDownloaderTest, ClashingNameGetsNextFreeNameAndProgressOnlyRises) {
    WriteFile(save_ + "/report.pdf", "mine");
    WriteFile(save_ + "/report(1).pdf", "mine too");
    auto values = Download(Url("/file"), "report.pdf");

    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 100);
    for (size_t i = 0; i + 1 < values.size(); ++i) {
        EXPECT_GE(values[i], 1) << "at " << i;
        EXPECT_LE(values[i], 100) << "at " << i;
        if (i + 2 < values.size()) {
            EXPECT_LT(values[i], values[i + 1]) << "at " << i;
        }
    }
    EXPECT_EQ(ReadAll(save_ + "/report(2).pdf"), payload_);
    EXPECT_EQ(ReadAll(save_ + "/report.pdf"), QByteArray("mine"));
    EXPECT_EQ(ReadAll(save_ + "/report(1).pdf"), QByteArray("mine too"));
    EXPECT_EQ(FolderEntries(save_), (QStringList{"report(1).pdf", "report(2).pdf", "report.pdf"}));
}

TEST_F(FileDownloaderTest, HostileNamesStayInTheSaveFolder) {
    const QString offered[] = {"../escape.bin", "../../escape.bin", save_ + "/../escape.bin", "/tmp/abs.bin",
                               "sub/dir\\inner.bin", ".."};
    for (const QString& name : offered) {
        auto values = Download(Url("/file"), name);
        ASSERT_FALSE(values.empty()) << name.toStdString();
        EXPECT_EQ(values.back(), 100) << name.toStdString();
    }
    EXPECT_EQ(FolderEntries(root_.path()), (QStringList{"payload.bin", "save"}));
    EXPECT_EQ(FolderEntries(save_),
              (QStringList{"abs.bin", "download", "escape(1).bin", "escape(2).bin", "escape.bin", "inner.bin"}));
    EXPECT_EQ(ReadAll(save_ + "/escape(2).bin"), payload_);
}

TEST_F(FileDownloaderTest, FailedTransferLeavesNothing) {
    const char* paths[] = {"/error", "/missing"};
    for (const char* path : paths) {
        auto values = Download(Url(path), "report.pdf");
        ASSERT_FALSE(values.empty()) << path;
        EXPECT_EQ(values.back(), -1) << path;
        EXPECT_TRUE(FolderEntries(save_).isEmpty()) << path;
    }
    // Nobody listens on the port of a server that has gone.
    auto values = Download("http://127.0.0.1:1/download/1", "report.pdf");
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), -1);
    EXPECT_TRUE(FolderEntries(save_).isEmpty());
}

TEST_F(FileDownloaderTest, MissingSaveFolderFailsCleanly) {
    const QString gone = root_.path() + "/gone";
    ProgressLog log;
    {
        FileDownloader downloader(Url("/file"), "report.pdf", gone, false);
        log.Attach(&downloader);
        downloader.start();
        ASSERT_TRUE(downloader.wait(60000));
    }
    auto values = log.Values();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), -1);
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_EQ(FolderEntries(root_.path()), (QStringList{"payload.bin", "save"}));
}

TEST_F(FileDownloaderTest, FailedRenameIsAFailedDownload) {
    // Longer than any file name the file system takes: the data arrives under the temporary
    // name, and the final name cannot be given.
    const QString name = QString(300, QLatin1Char('n')) + ".bin";
    auto values = Download(Url("/file"), name);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), -1);
    // 100 may come from the transfer itself, never as the final word.
    EXPECT_LE(std::count(values.begin(), values.end(), 100), 1);
    EXPECT_TRUE(FolderEntries(save_).isEmpty());
}

TEST_F(FileDownloaderTest, DestroyingMidTransferAbortsAndLeavesNoTemporaryFile) {
    ProgressLog log;
    auto downloader = std::make_unique<FileDownloader>(Url("/slow"), "big.bin", save_, false);
    log.Attach(downloader.get());
    downloader->start();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log.Values().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(log.Values().empty()) << "no progress from the slow transfer";
    EXPECT_FALSE(downloader->isFinished());
    auto started = std::chrono::steady_clock::now();
    downloader.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    auto values = log.Values();
    EXPECT_EQ(values.back(), -1);
    EXPECT_EQ(std::count(values.begin(), values.end(), 100), 0);
    EXPECT_TRUE(FolderEntries(save_).isEmpty());
}

}  // namespace

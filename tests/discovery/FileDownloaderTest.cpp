// FileDownloader against a local HTTP server: final names in the save folder, progress,
// failures and aborts.
#include "FileDownloader.h"
#include "HttpFixture.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

// Hidden and system entries are included so part files and symlinks are counted; sorting makes the
// comparisons independent of directory order.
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
    // An ASSERT in a void helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Collects the progress values that a downloader emits on its own thread.
class ProgressLog {
public:
    // A direct connection runs the lambda on whichever thread emits, hence the mutex. The
    // ProgressLog must outlive the downloader.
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
        // Returns a copy, so a caller can read while the download is still running.
        return values_;
    }

private:
    std::mutex mutex_;
    std::vector<int> values_;
};

struct SafeNameCase {
    QString offered;
    QString expected;
};

class SafeFileNameTest : public ::testing::TestWithParam<SafeNameCase> {};

TEST_P(SafeFileNameTest, StaysOnePlainName) {
    EXPECT_EQ(FileDownloader::SafeFileName(GetParam().offered).toStdString(), GetParam().expected.toStdString())
        << "offered " << GetParam().offered.toStdString();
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
                      // Nothing lands hidden, where the next shell or login reads it.
                      SafeNameCase{".hidden", "_hidden"}, SafeNameCase{".bash_aliases", "_bash_aliases"},
                      SafeNameCase{".bash_profile", "_bash_profile"}, SafeNameCase{".xsessionrc", "_xsessionrc"},
                      SafeNameCase{"..bashrc", "__bashrc"}, SafeNameCase{"...", "___"},
                      SafeNameCase{"dir/.profile", "_profile"}, SafeNameCase{"a.b.", "a.b."},
                      // Bidirectional formatting reads as another name; C1 controls act in terminals.
                      SafeNameCase{QString::fromUtf8("invoice\u202Efdp.exe"), "invoicefdp.exe"},
                      SafeNameCase{QString::fromUtf8("\u2066a\u2069\u200E\u200F\u061C\u202A\u202B\u202C\u202D.txt"),
                                   "a.txt"},
                      SafeNameCase{QString::fromUtf8("\u202E.bashrc"), "_bashrc"},
                      SafeNameCase{QString::fromUtf8("a\u0085b\u009B\u0080\u009F\u007F.txt"), "ab.txt"},
                      SafeNameCase{QString::fromUtf8("\u202E"), "download"},
                      // Longer than a folder takes: shortened on a character boundary, the
                      // extension kept (86 Chinese characters are 258 bytes).
                      SafeNameCase{QString(86, QChar(0x6587)) + ".pdf", QString(83, QChar(0x6587)) + ".pdf"},
                      SafeNameCase{QString(300, QLatin1Char('n')) + ".bin", QString(251, QLatin1Char('n')) + ".bin"},
                      SafeNameCase{QString(300, QLatin1Char('n')), QString(255, QLatin1Char('n'))}));

class FileDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        save_ = root_.path() + "/save";
        ASSERT_TRUE(QDir().mkpath(save_));
        // 3 MiB plus 17 bytes from a fixed seed. /slow sends 30,000,000 bytes in delayed chunks,
        // long enough to destroy the downloader mid-transfer.
        payload_.resize(3 * 1024 * 1024 + 17);
        std::mt19937 rng(7);
        for (auto& c : payload_) c = static_cast<char>(rng());
        source_ = root_.path() + "/payload.bin";
        WriteFile(source_, payload_);
        const std::string routes = std::string("{") +
                                   "\"/file\": {\"status\": 200, \"file\": \"" + source_.toStdString() + "\"}," +
                                   "\"/slow\": {\"status\": 200, \"repeat\": \"abc\", \"size\": 30000000, "
                                   "\"chunk_delay_ms\": 20}," +
                                   "\"/error\": {\"status\": 500, \"body\": \"broken\"}," +
                                   "\"/moved\": {\"status\": 302, \"location\": \"/file\"}," +
                                   "\"/bomb\": {\"status\": 200, \"gzip_zeros\": 67108864}," +
                                   // Says a terabyte is coming, sends 8 MiB.
                                   "\"/liar\": {\"status\": 200, \"repeat\": \"x\", \"size\": 8388608, "
                                   "\"declared_size\": 1099511627776}}";
        ASSERT_TRUE(http_.Start(routes));
    }

    QString Url(const char* path) { return QString::fromStdString(http_.Url(path)); }

    // Paths the server was asked for, in order.
    std::vector<std::string> RequestedPaths() {
        std::vector<std::string> paths;
        for (const std::string& line : http_.Requests()) {
            const auto start = line.find("\"path\": \"");
            if (start == std::string::npos) continue;
            // 9 is the length of the prefix "path": " that the search found.
            const auto from = start + 9;
            paths.push_back(line.substr(from, line.find('"', from) - from));
        }
        return paths;
    }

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
    // With report.pdf and report(1).pdf already taken, the download must land as report(2).pdf and
    // leave both untouched.
    WriteFile(save_ + "/report.pdf", "mine");
    WriteFile(save_ + "/report(1).pdf", "mine too");
    auto values = Download(Url("/file"), "report.pdf");

    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 100);
    // Every value but the last lies in 1..100 and each rises strictly over the one before, except
    // the final pair, where 100 may repeat.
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
    // Each name reduces to its last component: the three escape.bin variants land as escape.bin,
    // escape(1).bin and escape(2).bin, ".." becomes download, and sub/dir\inner.bin becomes
    // inner.bin.
    const QString offered[] = {"../escape.bin", "../../escape.bin", save_ + "/../escape.bin", "/tmp/abs.bin",
                               "sub/dir\\inner.bin", ".."};
    for (const QString& name : offered) {
        auto values = Download(Url("/file"), name);
        ASSERT_FALSE(values.empty()) << name.toStdString();
        EXPECT_EQ(values.back(), 100) << name.toStdString();
    }
    // Nothing landed beside the save folder.
    EXPECT_EQ(FolderEntries(root_.path()), (QStringList{"payload.bin", "save"}));
    EXPECT_EQ(FolderEntries(save_),
              (QStringList{"abs.bin", "download", "escape(1).bin", "escape(2).bin", "escape.bin", "inner.bin"}));
    EXPECT_EQ(ReadAll(save_ + "/escape(2).bin"), payload_);
}

TEST_F(FileDownloaderTest, FailedTransferLeavesNothing) {
    // An error status with a body, and a path the server has no route for, must each leave the
    // folder empty.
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

// The offer's digest decides what is kept: the file's own (in either case) lands; any
// other digest, for bytes that came whole, leaves nothing and says why.
TEST_F(FileDownloaderTest, OnlyBytesThatMatchTheOfferedDigestAreSaved) {
    const QString right = QString::fromLatin1(QCryptographicHash::hash(payload_, QCryptographicHash::Sha256).toHex());
    QString wrong = right;
    // Changes only the first hex digit, so the wrong digest differs from the right one in a single
    // nibble.
    wrong[0] = wrong[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    struct Case {
        QString digest;
        bool saved;
    };
    // The exact digest, the same digest in upper case, one digit off, and all zeros.
    const Case cases[] = {{right, true}, {right.toUpper(), true}, {wrong, false}, {QString(64, QLatin1Char('0')), false}};
    int savedSoFar = 0;
    for (const Case& c : cases) {
        ProgressLog log;
        std::vector<FileDownloader::Failure> failures;
        {
            FileDownloader downloader(Url("/file"), "lesson.bin", save_, false, c.digest);
            log.Attach(&downloader);
            // Read once the thread has ended.
            QObject::connect(
                &downloader, &FileDownloader::Failed, &downloader,
                [&](FileDownloader::Failure f) { failures.push_back(f); }, Qt::DirectConnection);
            downloader.start();
            ASSERT_TRUE(downloader.wait(60000));
        }
        const std::vector<int> values = log.Values();
        ASSERT_FALSE(values.empty()) << c.digest.toStdString();
        if (c.saved) {
            ++savedSoFar;
            EXPECT_EQ(values.back(), 100) << c.digest.toStdString();
            EXPECT_TRUE(failures.empty());
        } else {
            EXPECT_EQ(values.back(), -1) << c.digest.toStdString();
            EXPECT_EQ(failures, std::vector<FileDownloader::Failure>{FileDownloader::Unverified});
        }
        // Nothing of a refused file stays, not even its temporary name.
        EXPECT_EQ(FolderEntries(save_).size(), savedSoFar) << c.digest.toStdString();
    }
    EXPECT_EQ(ReadAll(save_ + "/lesson.bin"), payload_);
}

TEST_F(FileDownloaderTest, MissingSaveFolderFailsCleanly) {
    // The folder is never created, so the downloader must fail rather than make it.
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

// A long name fits before the download starts; a taken one keeps its whole stem and
// extension; whatever stands under a name, a dangling link included, is left alone.
TEST_F(FileDownloaderTest, NamesLandWholeShortenedOrNumbered) {
    const QString longName = QString(86, QChar(0x6587)) + ".pdf";
    // 83 three-byte characters plus ".pdf" make 253 bytes. A second copy adds "(1)", 3 bytes more,
    // which leaves room for only 82 characters: 82·3+3+4 = 253, where 83 would make 256.
    const QString fitted = QString(83, QChar(0x6587)) + ".pdf";
    const QString elsewhere = root_.path() + "/elsewhere.txt";
    WriteFile(save_ + "/report.v2.final.pdf", "mine");
    // A dangling link, since nothing exists at elsewhere; its name still counts as taken.
    ASSERT_TRUE(QFile::link(elsewhere, save_ + "/notes"));
    struct Landing {
        QString offered, lands;
    } const cases[] = {{longName, fitted},
                       {longName, QString(82, QChar(0x6587)) + "(1).pdf"},
                       {"report.v2.final.pdf", "report.v2.final(1).pdf"},
                       {"notes", "notes(1)"}};
    for (const Landing& c : cases) {
        auto values = Download(Url("/file"), c.offered);
        ASSERT_FALSE(values.empty()) << c.lands.toStdString();
        EXPECT_EQ(values.back(), 100) << c.lands.toStdString();
        EXPECT_EQ(ReadAll(save_ + "/" + c.lands), payload_) << c.lands.toStdString();
    }
    EXPECT_EQ(ReadAll(save_ + "/report.v2.final.pdf"), QByteArray("mine"));
    EXPECT_FALSE(QFileInfo::exists(elsewhere)) << "the link was followed";
    EXPECT_TRUE(QFileInfo(save_ + "/notes").isSymLink());
    EXPECT_EQ(FolderEntries(save_).size(), 6);
}

// What a host offers lands under a name nothing runs or hides, with the mode the user's
// umask gives a new file, never executable.
TEST_F(FileDownloaderTest, DangerousNamesLandVisibleWithTheUsersMode) {
    struct Landing {
        QString offered;
        QString lands;
    };
    const Landing cases[] = {{".bash_aliases", "_bash_aliases"},
                             {".bash_profile", "_bash_profile"},
                             {".xsessionrc", "_xsessionrc"},
                             {QString::fromUtf8("\u202E.bashrc"), "_bashrc"},
                             {QString::fromUtf8("photo\u202Egnp.sh"), "photognp.sh"}};
    // 0666 & ~077 is 0600 and 0666 & ~027 is 0640; neither ever has an execute bit.
    const mode_t umasks[] = {077, 027};
    for (const mode_t mask : umasks) {
        const mode_t old = ::umask(mask);
        for (const Landing& c : cases) {
            auto values = Download(Url("/file"), c.offered);
            ASSERT_FALSE(values.empty());
            EXPECT_EQ(values.back(), 100) << c.lands.toStdString();
            const QString path = save_ + "/" + c.lands;
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << c.lands.toStdString() << " did not land";
            // Masking with 07777 also checks that no setuid, setgid or sticky bit is set.
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << c.lands.toStdString() << " under umask 0" << std::oct << mask;
            EXPECT_EQ(ReadAll(path), payload_);
        }
        ::umask(old);
        QStringList expected;
        for (const Landing& c : cases) expected << c.lands;
        expected.sort();
        // Joined into one string so a mismatch prints the whole listing.
        EXPECT_EQ(FolderEntries(save_).join(' ').toStdString(), expected.join(' ').toStdString());
        // The folder is emptied between umasks so the second round lands under the same names
        // instead of numbered ones.
        for (const QString& name : FolderEntries(save_)) QFile::remove(save_ + "/" + name);
    }
}

// 100 is the word that the file is in place: whoever hears it finds the file, whole.
TEST_F(FileDownloaderTest, HundredComesOnlyOnceTheFileIsInPlace) {
    // The direct connection runs the check on the downloader's thread at the moment 100 is
    // emitted, before the downloader moves on.
    std::atomic<int> hundreds{0};
    std::atomic<bool> inPlaceAtHundred{true};
    std::vector<int> values;
    std::mutex mutex;
    {
        FileDownloader downloader(Url("/file"), "report.pdf", save_, false);
        QObject::connect(&downloader, &FileDownloader::DownloadProgress, &downloader,
                         [&](int p) {
                             {
                                 std::lock_guard<std::mutex> lock(mutex);
                                 values.push_back(p);
                             }
                             if (p != 100) return;
                             ++hundreds;
                             // Reads the final name, not a part file, at the moment of emission.
                             if (ReadAll(save_ + "/report.pdf") != payload_) inPlaceAtHundred = false;
                         },
                         Qt::DirectConnection);
        downloader.start();
        ASSERT_TRUE(downloader.wait(60000));
    }
    EXPECT_EQ(hundreds.load(), 1);
    EXPECT_TRUE(inPlaceAtHundred.load()) << "100 came before the file was in place";
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 100);
}

// The dialog closed (the downloader destroyed) in the moment between the last byte and the
// rename: the user may have seen the transfer end, so the file is kept.
TEST_F(FileDownloaderTest, DestroyingAfterTheLastByteKeepsTheFile) {
    // Held in a unique_ptr so that reset runs the destructor while the thread is held inside the
    // callback.
    auto downloader = std::make_unique<FileDownloader>(Url("/file"), "kept.bin", save_, false);
    FileDownloader* raw = downloader.get();
    std::atomic<bool> lastByteSeen{false};
    QObject::connect(raw, &FileDownloader::DownloadProgress, raw,
                     [&, raw](int p) {
                         // Fires once, on the first value of at least 99; the exchange keeps later
                         // emissions from waiting again.
                         if (p < 99 || lastByteSeen.exchange(true)) return;
                         // Hold the download thread here until the owner has begun to destroy it.
                         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                         // Spins until the destructor requests interruption, or for at most 10 s,
                         // so destruction begins while the thread sits at the end of the transfer.
                         while (!raw->isInterruptionRequested() && std::chrono::steady_clock::now() < deadline)
                             std::this_thread::yield();
                     },
                     Qt::DirectConnection);
    raw->start();
    ASSERT_TRUE(qjtest::WaitUntil([&] { return lastByteSeen.load(); }, 60000, 5)) << "the transfer never reached its last byte";
    // The destructor requests interruption, which releases the spinning callback, and then waits
    // for the thread.
    downloader.reset();
    EXPECT_EQ(FolderEntries(save_).join(' ').toStdString(), "kept.bin");
    EXPECT_EQ(ReadAll(save_ + "/kept.bin"), payload_);
}

// A host's file server hands out its own files: a redirect is not followed, an encoded body
// is not expanded onto the disk, and a body larger than the disk can take is refused before
// a byte of it is written.
TEST_F(FileDownloaderTest, RedirectsEncodedBodiesAndOversizedBodiesAreRefused) {
    struct Refusal {
        const char* path;
        FileDownloader::Failure failure;
    };
    // A redirect and a compressed body fail the transfer; a declared size beyond the disk fails
    // with NoSpace.
    const Refusal cases[] = {{"/moved", FileDownloader::TransferFailed},
                             {"/bomb", FileDownloader::TransferFailed},
                             {"/liar", FileDownloader::NoSpace}};
    for (const Refusal& c : cases) {
        ProgressLog log;
        std::vector<FileDownloader::Failure> failures;
        qint64 largest = 0;
        {
            FileDownloader downloader(Url(c.path), "offered.bin", save_, false);
            log.Attach(&downloader);
            QObject::connect(&downloader, &FileDownloader::Failed, &downloader,
                             [&](FileDownloader::Failure f) { failures.push_back(f); }, Qt::DirectConnection);
            // On every progress tick this measures each file in the folder, hidden part files
            // included, and keeps the largest size seen.
            QObject::connect(&downloader, &FileDownloader::DownloadProgress, &downloader,
                             [&](int) {
                                 for (const QFileInfo& f : QDir(save_).entryInfoList(QDir::Files | QDir::Hidden))
                                     largest = std::max(largest, f.size());
                             },
                             Qt::DirectConnection);
            downloader.start();
            ASSERT_TRUE(downloader.wait(60000));
        }
        const auto values = log.Values();
        ASSERT_FALSE(values.empty()) << c.path;
        EXPECT_EQ(values.back(), -1) << c.path;
        EXPECT_EQ(failures, std::vector<FileDownloader::Failure>{c.failure}) << c.path;
        EXPECT_TRUE(FolderEntries(save_).isEmpty()) << c.path;
        // A largest size of zero means not a byte reached any file, part file or otherwise.
        EXPECT_EQ(largest, 0) << c.path << ": bytes were written";
    }
    // One request each: the redirect's target was never asked for. Each asked for the
    // body as stored.
    EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/moved", "/bomb", "/liar"}));
    // Every request asked for the identity encoding, that is, the body as stored.
    for (const std::string& line : http_.Requests())
        EXPECT_NE(line.find("\"accept-encoding\": \"identity\""), std::string::npos) << line;
}

TEST_F(FileDownloaderTest, DestroyingMidTransferAbortsAndLeavesNoTemporaryFile) {
    ProgressLog log;
    auto downloader = std::make_unique<FileDownloader>(Url("/slow"), "big.bin", save_, false);
    log.Attach(downloader.get());
    downloader->start();
    // The result of WaitUntil is not used; the ASSERT below does the check.
    qjtest::WaitUntil([&] { return !log.Values().empty(); }, 20000);
    ASSERT_FALSE(log.Values().empty()) << "no progress from the slow transfer";
    // The transfer is checked to be still running, so the destruction below really interrupts it.
    EXPECT_FALSE(downloader->isFinished());
    // What a program killed now would leave: one hidden part file, no name of the user's.
    const QStringList during = FolderEntries(save_);
    ASSERT_EQ(during.size(), 1);
    EXPECT_TRUE(during[0].startsWith(FileDownloader::kPartPrefix) && during[0].endsWith(FileDownloader::kPartSuffix))
        << during[0].toStdString();
    auto started = std::chrono::steady_clock::now();
    downloader.reset();
    // Destruction must abort the rest of the 30 MB quickly instead of waiting for it to arrive.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    auto values = log.Values();
    EXPECT_EQ(values.back(), -1);
    // No 100 at all, since the file never reached its place.
    EXPECT_EQ(std::count(values.begin(), values.end(), 100), 0);
    EXPECT_TRUE(FolderEntries(save_).isEmpty());
}

// A program killed mid-transfer leaves its hidden part file; the next transfer into that
// folder clears those that lay untouched for an hour, and nothing else.
TEST_F(FileDownloaderTest, ALaterTransferClearsWhatAKilledOneLeft) {
    const QString prefix = QString::fromLatin1(FileDownloader::kPartPrefix);
    const QString suffix = QString::fromLatin1(FileDownloader::kPartSuffix);
    const QString stale = save_ + "/" + prefix + "stale" + suffix;
    const QString fresh = save_ + "/" + prefix + "fresh" + suffix;
    const QString users = save_ + "/" + prefix + "notes.txt";
    const QString elsewhere = root_.path() + "/outside" + suffix;
    const QString link = save_ + "/" + prefix + "link" + suffix;
    // Of these, only stale should go: fresh is only 60 s old, users lacks the suffix, and link,
    // though old, is a symlink whose target lies outside the folder.
    for (const QString& path : {stale, fresh, users, elsewhere}) WriteFile(path, "x");
    ASSERT_TRUE(QFile::link(elsewhere, link));
    const auto age = [](const QString& path, int seconds) {
        const time_t then = time(nullptr) - seconds;
        struct timespec times[2] = {{then, 0}, {then, 0}};
        // AT_SYMLINK_NOFOLLOW ages the link itself, not its target.
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // Twice the threshold puts these well past it.
    for (const QString& path : {stale, users, elsewhere, link}) age(path, 2 * FileDownloader::kLeftoverAgeSeconds);
    age(fresh, 60);

    const auto values = Download(Url("/file"), "report.pdf");
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 100);
    // Everything but stale is still there, and the download landed beside them.
    EXPECT_EQ(FolderEntries(save_), (QStringList{prefix + "fresh" + suffix, prefix + "link" + suffix,
                                                 prefix + "notes.txt", "report.pdf"}));
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
}

}  // namespace

// FileDownloader against a server that refuses, hangs up or breaks off a transfer, as a
// host's file server may while a whole class behind one address fetches at once: the
// download is tried again after a pause and resumes where it stopped.
#include "FileDownloader.h"
#include "HttpFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

// An unreadable file reads as empty, which fails any comparison with the payload.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One header of each logged request to `path`, in order ("" where it was not sent).
std::vector<std::string> HeaderOfRequests(const qjtest::HttpFixture& http, const std::string& path,
                                          const std::string& header) {
    std::vector<std::string> values;
    for (const std::string& line : http.Requests()) {
        // The quotes around the path keep "/busy" from matching the log lines of "/always-busy".
        if (line.find("\"path\": \"" + path + "\"") == std::string::npos) continue;
        const std::string key = "\"" + header + "\": \"";
        const size_t at = line.find(key);
        // The value runs to the next quote: "range": "bytes=1048576-" yields bytes=1048576-.
        values.push_back(at == std::string::npos ? std::string()
                                                 : line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size()));
    }
    return values;
}

struct Outcome {
    std::vector<int> progress;
    std::vector<FileDownloader::Failure> failures;
    QString saved;
};

// The direct connections run the lambdas on the downloader's own thread; failures and saved are
// read only after wait returns. A wait that times out fails the expectation, but the outcome is
// still returned.
Outcome Download(const QString& url, const QString& folder) {
    Outcome outcome;
    std::mutex lock;
    FileDownloader downloader(url, "lesson.bin", folder, false);
    QObject::connect(&downloader, &FileDownloader::DownloadProgress, &downloader,
                     [&](int p) {
                         std::lock_guard<std::mutex> guard(lock);
                         outcome.progress.push_back(p);
                     },
                     Qt::DirectConnection);
    QObject::connect(&downloader, &FileDownloader::Failed, &downloader,
                     [&](FileDownloader::Failure f) { outcome.failures.push_back(f); }, Qt::DirectConnection);
    QObject::connect(&downloader, &FileDownloader::Saved, &downloader, [&](const QString& p) { outcome.saved = p; },
                     Qt::DirectConnection);
    downloader.start();
    EXPECT_TRUE(downloader.wait(60000));
    return outcome;
}

TEST(FileDownloaderRetry, ARefusedOrBrokenTransferIsTriedAgainFromWhereItStopped) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // 3 MiB plus 5 bytes from a fixed seed, so every run serves the same bytes; the size is odd
    // and so not a multiple of any power-of-two chunk.
    QByteArray payload(3 * 1024 * 1024 + 5, '\0');
    std::mt19937 random(11);
    for (char& c : payload) c = char(random());
    const QString source = root.path() + "/payload.bin";
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(payload);
    }
    // Every route serves the same file and accepts Range requests.
    const std::string file = "\"file\": \"" + source.toStdString() + "\", \"ranges\": true";
    qjtest::HttpFixture http;
    // /broken stops after its first 1 MiB; /busy and /hangs-up fail their first two requests, with
    // 503 and with fail_status 0 respectively; /always-busy fails more often than the downloader
    // will try.
    ASSERT_TRUE(http.Start("{\"/broken\": {" + file + ", \"drop_after\": 1048576},"
                           " \"/busy\": {" + file + ", \"fail_first\": 2, \"fail_status\": 503},"
                           " \"/hangs-up\": {" + file + ", \"fail_first\": 2, \"fail_status\": 0},"
                           " \"/always-busy\": {" + file + ", \"fail_first\": 1000, \"fail_status\": 503}}"));

    struct Case {
        const char* path;
        bool saved;
        // How many requests the server saw, and whether a later one asked for the rest.
        size_t requests;
        bool resumed;
    };
    // /broken takes its cut request plus one resume; /busy and /hangs-up take two failures plus
    // the good request, each from the start; /always-busy gives up after kAttemptsWithoutProgress
    // requests.
    const Case cases[] = {
        {"/broken", true, 2, true},
        {"/busy", true, 3, false},
        {"/hangs-up", true, 3, false},
        {"/always-busy", false, size_t(FileDownloader::kAttemptsWithoutProgress), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString folder = root.path() + "/save" + c.path;
        ASSERT_TRUE(QDir().mkpath(folder));
        const Outcome outcome = Download(QString::fromStdString(http.Url(c.path)), folder);
        ASSERT_FALSE(outcome.progress.empty());
        for (size_t i = 1; i < outcome.progress.size(); ++i) {
            // Negative values (-1 marks the failure) are left out of the rising check.
            if (outcome.progress[i] >= 0) EXPECT_GE(outcome.progress[i], outcome.progress[i - 1]) << "went back at " << i;
        }
        const std::vector<std::string> ranges = HeaderOfRequests(http, c.path, "range");
        EXPECT_EQ(ranges.size(), c.requests);
        if (c.saved) {
            EXPECT_EQ(outcome.progress.back(), 100);
            EXPECT_TRUE(outcome.failures.empty());
            EXPECT_EQ(ReadAll(outcome.saved), payload) << "the saved file differs";
            // Only the final name stays; no part file is left beside it.
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"lesson.bin"});
        } else {
            EXPECT_EQ(outcome.progress.back(), -1);
            EXPECT_EQ(outcome.failures, std::vector<FileDownloader::Failure>{FileDownloader::TransferFailed});
            EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "a partial file was left";
        }
        // The size check keeps ranges[1] valid even when the request-count expectation has already
        // failed.
        if (c.resumed && ranges.size() >= 2) {
            EXPECT_TRUE(ranges[0].empty()) << ranges[0];
            // From the first byte that had not arrived: the first answer broke off after 1 MiB.
            EXPECT_EQ(ranges[1], "bytes=1048576-");
        }
    }
}

}  // namespace

// corenet against a scripted HTTP(S) server on 127.0.0.1.
#include "corenet.h"

#include "HttpFixture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using QJ_Client::QJNet;
using QJ_Client::QJResponse;

namespace {

constexpr int kBigSize = 1024 * 1024;

const char* kRoutes = R"({
  "/ok": {"status": 200, "body": "hello", "content_type": "text/plain"},
  "/empty": {"status": 200, "body": ""},
  "/created": {"status": 201, "body": "made"},
  "/boom": {"status": 500, "body": "server trouble"},
  "/big": {"status": 200, "repeat": "abcdefg", "size": 1048576, "chunk_delay_ms": 5},
  "/stall": {"stall": true},
  "/away": {"status": 302, "location": "http://account.example.invalid/x"},
  "/home": {"status": 302, "location": "/ok"},
  "/bomb": {"status": 200, "gzip_zeros": 1048576},
  "/liar": {"status": 200, "repeat": "x", "size": 65536, "declared_size": 1099511627776}
})";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

// The fixture repeats its unit afresh in every 64 KiB piece it sends.
std::string ExpectedBig()
{
    const std::string unit = "abcdefg";
    std::string piece;
    while (piece.size() < 65536) piece += unit;
    piece.resize(65536);
    std::string out;
    while (out.size() < static_cast<size_t>(kBigSize)) out += piece;
    out.resize(kBigSize);
    return out;
}

// Compares without printing a megabyte on failure.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want)
{
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size() << ", first difference at " << i;
}

// Records every progress report; can ask to stop once some bytes arrived.
struct ProgressLog {
    std::vector<double> fractions;
    bool stopAfterFirstBytes = false;

    static int Callback(void* user, double fraction)
    {
        auto* self = static_cast<ProgressLog*>(user);
        self->fractions.push_back(fraction);
        return (self->stopAfterFirstBytes && fraction > 0.0) ? -1 : 0;
    }
};

class CoreNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.Start(kRoutes));
        ASSERT_TRUE(dir_.Create("qj-corenet"));
    }
    void TearDown() override
    {
        QJNet::setStallTimeout(30);
        dir_.Remove();
    }

    qjtest::HttpFixture server_;
    qjtest::TempDir dir_;
};

struct GetCase {
    const char* path;
    int status;
    const char* body;
};

TEST_F(CoreNetTest, GetReportsStatusAndBodyOrErrorText)
{
    // Only 200 is success; other answers carry the server's text as the error.
    const GetCase cases[] = {
        {"/ok", 200, "hello"},
        {"/empty", 200, ""},
        {"/created", 201, "made"},
        {"/missing", 404, "not found"},
        {"/boom", 500, "server trouble"},
    };
    for (const auto& c : cases) {
        QJNet net("");
        QJResponse r = net.get(server_.Url(c.path));
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
    }
}

TEST_F(CoreNetTest, BaseTextIsPrependedToEachUrl)
{
    QJNet net(server_.Url(""));
    EXPECT_EQ(net.get("/ok").body, "hello");
}

TEST_F(CoreNetTest, PostSendsBodyAndHeaders)
{
    QJNet net("");
    net.appendHeader("Content-Type", "application/json");
    net.appendHeader("Authorization", "Bearer tok123");
    const std::string body = R"({"account":"a","password":"b"})";
    QJResponse r = net.post(server_.Url("/ok"), body);
    EXPECT_EQ(r.status, 200);
    auto log = server_.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("\"method\": \"POST\""), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("\"content-type\": \"application/json\""), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("\"authorization\": \"Bearer tok123\""), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(R"("body": "{\"account\":\"a\",\"password\":\"b\"}")"), std::string::npos) << log[0];
}

TEST_F(CoreNetTest, StalledServerGivesTimeOutStatus)
{
    QJNet net("");
    net.setTimeout(1);
    auto start = std::chrono::steady_clock::now();
    QJResponse r = net.get(server_.Url("/stall"));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 28);
    EXPECT_FALSE(r.body.empty());
    EXPECT_LT(seconds, 20);
}

TEST_F(CoreNetTest, StalledDownloadEndsWithoutAnyExplicitLimit)
{
    // Downloads carry no whole-request limit (files may be big): the stall limit must end them.
    QJNet::setStallTimeout(2);
    const std::string path = dir_.path() + "/stalled.bin";
    auto start = std::chrono::steady_clock::now();
    QJResponse r = QJNet::downLoad(server_.Url("/stall"), path, true, 0, nullptr, nullptr);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 28);
    EXPECT_LT(seconds, 20);
    EXPECT_TRUE(ListDir(dir_.path()).empty());
}

TEST_F(CoreNetTest, ConnectionRefusedIsATransferError)
{
    // Take a port and free it again so that nothing listens there.
    int port = 0;
    {
        qjtest::HttpFixture other;
        ASSERT_TRUE(other.Start("{}"));
        port = other.Port();
    }
    QJNet net("");
    QJResponse r = net.get("http://127.0.0.1:" + std::to_string(port) + "/x");
    EXPECT_EQ(r.status, 7);
    EXPECT_FALSE(r.body.empty());
}

TEST_F(CoreNetTest, UnderLoopbackOnlyOtherHostsAreNotEvenLookedUp)
{
    ASSERT_STREQ(std::getenv("QJ_LOOPBACK_ONLY"), "1");
    QJNet net("");
    // A redirect away is stopped at its own lookup.
    for (const std::string& url : {std::string("http://account.example.invalid/x"), std::string("https://10.0.0.1/x"),
                                   std::string("http://[2001:db8::1]/x"), server_.Url("/away")}) {
        QJResponse r = net.get(url);
        EXPECT_EQ(r.status, 6) << url;
        EXPECT_NE(r.body.find("QJ_LOOPBACK_ONLY"), std::string::npos) << url << ": " << r.body;
    }
    // Loopback by name and by number still work.
    EXPECT_EQ(net.get("http://localhost:" + std::to_string(server_.Port()) + "/ok").body, "hello");
    EXPECT_EQ(net.get(server_.Url("/ok")).body, "hello");
    EXPECT_EQ(net.get(server_.Url("/home")).body, "hello");
}

TEST_F(CoreNetTest, DownloadWritesWholeBodyWithRisingProgress)
{
    const std::string path = dir_.path() + "/big.bin";
    ProgressLog progress;
    QJResponse r = QJNet::downLoad(server_.Url("/big"), path, true, 0, &ProgressLog::Callback, &progress);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(SameBytes(ReadFile(path), ExpectedBig()));
    ASSERT_FALSE(progress.fractions.empty());
    for (size_t i = 1; i < progress.fractions.size(); ++i)
        ASSERT_GE(progress.fractions[i], progress.fractions[i - 1]) << "at report " << i;
    EXPECT_GE(progress.fractions.front(), 0.0);
    EXPECT_DOUBLE_EQ(progress.fractions.back(), 1.0);
    bool sawMiddle = false;
    for (double f : progress.fractions) sawMiddle = sawMiddle || (f > 0.0 && f < 1.0);
    EXPECT_TRUE(sawMiddle) << "no report between 0 and 1 for a paced 1 MiB body";
    EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"big.bin"});
}

TEST_F(CoreNetTest, ProgressCallbackAbortsAndLeavesNoFile)
{
    const std::string path = dir_.path() + "/aborted.bin";
    ProgressLog progress;
    progress.stopAfterFirstBytes = true;
    QJResponse r = QJNet::downLoad(server_.Url("/big"), path, true, 0, &ProgressLog::Callback, &progress);
    EXPECT_EQ(r.status, 42);
    EXPECT_TRUE(ListDir(dir_.path()).empty()) << "a partial file was left behind";
}

// A downloader asked to stop while the server sends nothing must not wait for the stall limit.
TEST_F(CoreNetTest, StopRequestIsSeenWhileServerStalls)
{
    struct StopLater {
        std::chrono::steady_clock::time_point stopAt;
        static int Callback(void* user, double)
        {
            return std::chrono::steady_clock::now() >= static_cast<StopLater*>(user)->stopAt ? -1 : 0;
        }
    } stopper{std::chrono::steady_clock::now() + std::chrono::milliseconds(500)};
    const std::string path = dir_.path() + "/stopped.bin";
    auto start = std::chrono::steady_clock::now();
    QJResponse r = QJNet::downLoad(server_.Url("/stall"), path, true, 0, &StopLater::Callback, &stopper);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 42);
    EXPECT_LT(seconds, 15) << "the stop request waited for the stall limit";
    EXPECT_TRUE(ListDir(dir_.path()).empty());
}

struct FailedDownloadCase {
    const char* path;
    int64_t maxBytes;
    int status;
};

TEST_F(CoreNetTest, FailedDownloadKeepsEarlierFileAndLeavesNoPartial)
{
    const FailedDownloadCase cases[] = {
        {"/missing", 0, 404},
        {"/boom", 0, 500},
        {"/big", 1000, 63},   // larger than the caller allows
    };
    for (const auto& c : cases) {
        const std::string path = dir_.path() + "/kept.txt";
        std::ofstream(path) << "earlier content";
        QJResponse r = QJNet::downLoad(server_.Url(c.path), path, true, c.maxBytes, nullptr, nullptr);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(ReadFile(path), "earlier content") << c.path;
        EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"kept.txt"}) << c.path;
    }
}

TEST_F(CoreNetTest, DownloadReplacesPlantedSymlinkInsteadOfFollowingIt)
{
    const std::string victim = dir_.path() + "/victim.txt";
    std::ofstream(victim) << "must stay";
    const std::string path = dir_.path() + "/fixed-name.jpg";
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    QJResponse r = QJNet::downLoad(server_.Url("/ok"), path, true, 0, nullptr, nullptr);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(ReadFile(victim), "must stay");
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(path), "hello");
}

TEST_F(CoreNetTest, DownloadIntoMissingFolderFailsCleanly)
{
    QJResponse r = QJNet::downLoad(server_.Url("/ok"), dir_.path() + "/no/such/dir/f", true, 0, nullptr, nullptr);
    EXPECT_NE(r.status, 200);
    EXPECT_FALSE(r.body.empty());
}

TEST_F(CoreNetTest, KeepPartialModeWritesStraightToPath)
{
    const std::string path = dir_.path() + "/direct.bin";
    QJResponse r = QJNet::downLoad(server_.Url("/ok"), path, false, 0, nullptr, nullptr);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(ReadFile(path), "hello");
}

// A new file gets the mode the user's umask gives it, as any file the user makes; never
// one forced on it, never an executable one.
TEST_F(CoreNetTest, DownloadedFileModeFollowsTheUmask)
{
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(077)}) {
        for (const bool removeOnFailure : {true, false}) {
            const std::string path = dir_.path() + "/mode-" + std::to_string(mask) + (removeOnFailure ? "-a" : "-b");
            const mode_t old = ::umask(mask);
            QJResponse r = QJNet::downLoad(server_.Url("/ok"), path, removeOnFailure, 0, nullptr, nullptr);
            ::umask(old);
            ASSERT_EQ(r.status, 200) << r.body;
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << path;
        }
    }
}

struct RulesCase {
    const char* what;
    const char* path;
    QJNet::DownloadRules rules;
    int status;
    bool asked;  // whether the server was asked at all
};

// The rules of a download from a peer that is not trusted: a redirect is an answer, not a
// way elsewhere; an encoded body is refused rather than expanded; a body that would leave
// the disk fuller than the caller allows is refused before connecting, when its declared
// length is too big, and while it is written (see the viewer probe's test on a small disk).
TEST_F(CoreNetTest, DownloadRulesRefuseRedirectsEncodingsAndBodiesTheDiskCannotTake)
{
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(dir_.path().c_str(), &fs), 0);
    const int64_t freeNow = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    QJNet::DownloadRules noRedirects;
    noRedirects.followRedirects = false;
    QJNet::DownloadRules identity;
    identity.identityOnly = true;
    QJNet::DownloadRules fuller;
    fuller.keepFreeBytes = freeNow + (int64_t(1) << 30);
    QJNet::DownloadRules someRoom;
    someRoom.keepFreeBytes = 1;
    const RulesCase cases[] = {
        {"a redirect is the answer", "/home", noRedirects, 302, true},
        {"the body as stored is asked for, an encoded one refused", "/bomb", identity, QJNet::kStatusEncodedBody, true},
        {"no room before connecting", "/ok", fuller, QJNet::kStatusNoSpace, false},
        {"the declared length does not fit", "/liar", someRoom, QJNet::kStatusNoSpace, true},
    };
    for (const RulesCase& c : cases) {
        const size_t before = server_.Requests().size();
        const std::string path = dir_.path() + "/ruled.bin";
        QJResponse r = QJNet::downLoad(server_.Url(c.path), path, true, 0, nullptr, nullptr, nullptr, c.rules);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_TRUE(ListDir(dir_.path()).empty()) << c.what;
        const auto requests = server_.Requests();
        EXPECT_EQ(requests.size() - before, c.asked ? 1u : 0u) << c.what;
        if (c.rules.identityOnly && requests.size() > before)
            EXPECT_NE(requests.back().find("\"accept-encoding\": \"identity\""), std::string::npos) << requests.back();
    }
    // Without rules, the first form is as it was: redirects followed, encodings decoded.
    const std::string path = dir_.path() + "/plain.bin";
    ASSERT_EQ(QJNet::downLoad(server_.Url("/home"), path, true, 0, nullptr, nullptr).status, 200);
    EXPECT_EQ(ReadFile(path), "hello");
    ASSERT_EQ(QJNet::downLoad(server_.Url("/bomb"), path, true, 0, nullptr, nullptr).status, 200);
    EXPECT_EQ(ReadFile(path), std::string(1048576, '\0'));
}

size_t AppendToString(void* data, size_t size, size_t count, void* sink)
{
    auto* cb = static_cast<QJNet::DownCb*>(sink);
    static_cast<std::string*>(cb->user)->append(static_cast<const char*>(data), size * count);
    return size * count;
}

size_t RefuseEverything(void*, size_t, size_t, void*) { return 0; }

TEST_F(CoreNetTest, SinkDownloadDeliversBodyAndHonoursRefusal)
{
    std::string buffer;
    QJNet::DownCb sink{AppendToString, nullptr, &buffer};
    QJResponse r = QJNet::downLoad(server_.Url("/big"), sink, 0, 0);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(SameBytes(buffer, ExpectedBig()));
    EXPECT_EQ(sink.received, kBigSize);

    std::string missing;
    QJNet::DownCb sink404{AppendToString, nullptr, &missing};
    EXPECT_EQ(QJNet::downLoad(server_.Url("/missing"), sink404, 0, 0).status, 404);
    EXPECT_TRUE(missing.empty()) << "an error page must not reach the sink";

    QJNet::DownCb refusing{RefuseEverything, nullptr, nullptr};
    EXPECT_EQ(QJNet::downLoad(server_.Url("/ok"), refusing, 0, 0).status, 23);
}

TEST_F(CoreNetTest, ManyThreadsAtOnce)
{
    constexpr int kThreads = 8;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            if (i % 2 == 0) {
                QJNet net("");
                QJResponse r = net.get(server_.Url("/ok"));
                if (r.status == 200 && r.body == "hello") ++good;
            } else {
                const std::string path = dir_.path() + "/t" + std::to_string(i);
                QJResponse r = QJNet::downLoad(server_.Url("/big"), path, true, 0, nullptr, nullptr);
                if (r.status == 200 && SameBytes(ReadFile(path), ExpectedBig())) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kThreads);
}

// HTTPS against a self-signed certificate made for this run.
class CoreNetTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.Create("qj-corenet-tls"));
        cert_ = dir_.path() + "/cert.pem";
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1 -keyout '" + dir_.path() + "/key.pem' -out '" + cert_ +
                                "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make a certificate";
        ASSERT_TRUE(server_.Start(kRoutes, cert_, dir_.path() + "/key.pem"));
    }
    void TearDown() override
    {
        QJNet::setDefaultCaFile("");
        dir_.Remove();
    }
    std::string HostUrl(const std::string& host, const std::string& path) const
    {
        return "https://" + host + ":" + std::to_string(server_.Port()) + path;
    }

    qjtest::HttpFixture server_;
    qjtest::TempDir dir_;
    std::string cert_;
};

struct TlsCase {
    const char* name;
    const char* host;
    bool trustCa;
    bool verifyPeer;
    bool verifyHost;
    bool accepted;
};

TEST_F(CoreNetTlsTest, CertificateAndHostChecks)
{
    const TlsCase cases[] = {
        {"checks on by default refuse an unknown issuer", "127.0.0.1", false, true, true, false},
        {"trusted CA is accepted", "127.0.0.1", true, true, true, true},
        {"trusted CA but name not in certificate", "localhost", true, true, true, false},
        {"host check off, name mismatch tolerated", "localhost", true, true, false, true},
        {"both checks explicitly off", "127.0.0.1", false, false, false, true},
    };
    for (const auto& c : cases) {
        QJNet net("");
        if (c.trustCa) net.setCaFile(cert_);
        if (!c.verifyPeer) net.setVerifyPeer(false);
        if (!c.verifyHost) net.setVerifyHost(false);
        QJResponse r = net.get(HostUrl(c.host, "/ok"));
        if (c.accepted) {
            EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
            EXPECT_EQ(r.body, "hello") << c.name;
        } else {
            EXPECT_TRUE(r.status == 60 || r.status == 51 || r.status == 35) << c.name << ": " << r.status << " " << r.body;
        }
    }
}

TEST_F(CoreNetTlsTest, DownloadVerifiesUnlessCaIsTrusted)
{
    const std::string path = dir_.path() + "/dl.txt";
    QJResponse refused = QJNet::downLoad(server_.Url("/ok", true), path, true, 0, nullptr, nullptr);
    EXPECT_EQ(refused.status, 60) << refused.body;
    EXPECT_FALSE(Exists(path));

    QJNet::setDefaultCaFile(cert_);
    QJResponse accepted = QJNet::downLoad(server_.Url("/ok", true), path, true, 0, nullptr, nullptr);
    EXPECT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_EQ(ReadFile(path), "hello");
}

} // namespace

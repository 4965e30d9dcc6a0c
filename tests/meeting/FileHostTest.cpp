// filehost_win end to end: the program's TransportProcess starts the real helper from
// the program folder, adds tasks over the pipe channel, and a real HTTP client fetches.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FileHostServer.h"
#include "ListeningAddresses.h"
#include "TransportProcess.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The address the tests' HTTP client comes from.
const char kViewer[] = "127.0.0.1";
// How long filehost_win gives a request to arrive whole.
const double kRequestLimitSeconds = 10;

struct Recorder : TransportProcessCallback {
    std::vector<std::string> ready;
    std::vector<std::pair<std::string, int>> progress;
    // "task|not_fetched" or "task|unreadable", in the order reported.
    std::vector<std::string> ended;
    void OnTaskEnded(std::string taskId, TaskEnd why) override {
        ended.push_back(taskId + (why == TaskEnd::kUnreadable ? "|unreadable" : "|not_fetched"));
    }
    // The digest each ready file was offered with, in the order reported.
    std::vector<std::string> digests;
    void OnFileReady(uint32_t userId, std::string taskId, std::string path, std::string sha256) override {
        ready.push_back(std::to_string(userId) + "|" + taskId + "|" + path);
        digests.push_back(std::move(sha256));
    }
    void OnProgress(std::string taskId, int percent) override { progress.emplace_back(std::move(taskId), percent); }
};

struct HttpResult {
    long status = 0;
    std::string body;
    std::string headers;
    bool ok = false;
};

// What a request sends beyond its method, and how fast its answer is read.
struct FetchOptions {
    std::string range;             // the Range header's value, none when empty
    curl_off_t bytesPerSecond = 0; // 0: as fast as it comes
};

size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// `from`: the loopback address the request comes from (a machine of the LAN).
HttpResult Fetch(uint32_t port, const std::string& path, const char* method = "GET", const char* from = kViewer,
                 const FetchOptions& options = FetchOptions()) {
    HttpResult result;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    if (!options.range.empty()) headers = curl_slist_append(headers, ("Range: " + options.range).c_str());
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (options.bytesPerSecond > 0) curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, options.bytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    curl_easy_setopt(curl, CURLOPT_INTERFACE, from);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // send "../" as it stands
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    result.ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return result;
}

// A TCP connection to the file server from a loopback address of its own; -1 when it
// cannot be made.
int ConnectFrom(uint32_t port, const std::string& from) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(uint16_t(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True once the server has ended the connection (what it sent is read and dropped),
// within timeoutMs.
bool ServerHungUp(int fd, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

class FileHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Create("qj-filehost-test"));
        setenv("QJ_PIPE_DIR", (folder_.path() + "/pipes").c_str(), 1);
        ::testing::internal::CaptureStderr();
        files_ = TransportProcess::Create(std::string(QJ_PROGRAM_DIR) + "/filehost_win", &recorder_);
        ASSERT_TRUE(files_);
        PollUntil([&] { return files_->Port() != 0; });
        ASSERT_NE(files_->Port(), 0u) << "filehost_win never reported its port";
    }
    void TearDown() override {
        files_.reset();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("did not end"), std::string::npos) << "filehost_win outlived its channel:\n" << err;
        folder_.Remove();
    }

    template <typename Done>
    void PollUntil(Done done, double seconds = 30) {
        auto start = Clock::now();
        while (!done() && std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
            ASSERT_TRUE(files_->Poll(20));
        }
    }

    // Polls the channel until done() or the time is up; whether done() held.
    template <typename Done>
    bool PollFor(Done done, double seconds) {
        auto start = Clock::now();
        while (!done()) {
            if (std::chrono::duration<double>(Clock::now() - start).count() > seconds || !files_->Poll(20)) return false;
        }
        return true;
    }

    std::string WriteFile(const std::string& name, size_t size) {
        std::string path = folder_.path() + "/" + name;
        std::string content(size, '\0');
        std::mt19937 random(1234);
        for (auto& c : content) c = char(random());
        std::ofstream(path, std::ios::binary).write(content.data(), std::streamsize(content.size()));
        return path;
    }

    qjtest::TempDir folder_;
    Recorder recorder_;
    std::unique_ptr<TransportProcess> files_;
};

TEST_F(FileHostTest, LargeFileArrivesIdenticalWithProgressToHundred) {
    const size_t size = 50u * 1024 * 1024;
    std::string path = WriteFile("big file.bin", size);
    files_->AddTask(7, "0d6c2a9e-big", path, kViewer);
    PollUntil([&] { return !recorder_.ready.empty(); });
    ASSERT_EQ(recorder_.ready, std::vector<std::string>{"7|0d6c2a9e-big|" + path});
    // Offered with the digest of what it serves, as another tool computes it.
    std::string expected(64, '\0');
    FILE* sum = popen(("sha256sum '" + path + "'").c_str(), "r");
    ASSERT_NE(sum, nullptr);
    expected.resize(fread(&expected[0], 1, expected.size(), sum));
    pclose(sum);
    EXPECT_EQ(recorder_.digests, std::vector<std::string>{expected});

    HttpResult result;
    std::atomic<bool> done{false};
    std::thread viewer([&] {
        result = Fetch(files_->Port(), "/download/0d6c2a9e-big");
        done = true;
    });
    PollUntil([&] { return done.load() && !recorder_.progress.empty() && recorder_.progress.back().second == 100; },
              120);
    viewer.join();
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.status, 200);
    ASSERT_EQ(result.body.size(), size);
    std::ifstream in(path, std::ios::binary);
    std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(result.body == original) << "the fetched bytes differ";

    ASSERT_FALSE(recorder_.progress.empty());
    int last = -1;
    for (const auto& p : recorder_.progress) {
        EXPECT_EQ(p.first, "0d6c2a9e-big");
        EXPECT_GT(p.second, last) << "progress went back";
        last = p.second;
    }
    EXPECT_EQ(last, 100);
}

TEST_F(FileHostTest, OnlyRegisteredTasksAreEverServed) {
    std::string path = WriteFile("secret.txt", 1000);
    files_->AddTask(1, "task-a", path, kViewer);
    files_->AddTask(2, "task-b", path, kViewer);
    files_->AddTask(3, "task-missing", folder_.path() + "/no-such-file", kViewer);
    files_->AddTask(4, "task-folder", folder_.path(), kViewer);
    // Never fetched: it keeps the address served, so that what follows gets answers.
    files_->AddTask(5, "task-kept", path, kViewer);
    PollUntil([&] { return recorder_.ready.size() >= 3; });
    ASSERT_EQ(recorder_.ready.size(), 3u);
    files_->CancelTask("task-b");
    // The cancel is ordered after the adds on the channel: a fetch of task-a proves it arrived.
    PollUntil([&] { return files_->PendingCount() == 0; });
    for (int i = 0; i < 10; ++i) files_->Poll(10);

    struct Case {
        const char* path;
        const char* method;
        long status;
    };
    const Case cases[] = {
        {"/download/task-a", "GET", 200},
        // Sent whole once: the task is over.
        {"/download/task-a", "GET", 404},
        {"/download/task-b", "GET", 404},
        {"/download/unknown", "GET", 404},
        {"/download/task-missing", "GET", 404},
        {"/download/task-folder", "GET", 404},
        {"/download/", "GET", 404},
        {"/download/task-a/../task-a", "GET", 404},
        {"/download/../../../../etc/passwd", "GET", 404},
        {"/etc/passwd", "GET", 404},
        {"/", "GET", 404},
        {"/download/task-a", "DELETE", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        HttpResult r = Fetch(files_->Port(), c.path, c.method);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(r.body.size(), 1000u);
        }
    }
    std::string absolute = "/download/" + path;
    EXPECT_EQ(Fetch(files_->Port(), absolute).status, 404);
}

TEST_F(FileHostTest, ListensOnLoopbackOnly) {
    EXPECT_EQ(qjtest::ListeningAddresses(files_->Port()), std::set<std::string>{"0100007F"});
}

TEST_F(FileHostTest, KilledFileServerEndsFileSendingWithoutHarm) {
    ASSERT_EQ(kill(files_->HelperPid(), SIGKILL), 0);
    bool alive = true;
    for (int i = 0; i < 200 && alive; ++i) alive = files_->Poll(20);
    EXPECT_FALSE(alive);
    files_->AddTask(1, "after-death", folder_.path() + "/x", kViewer);
    EXPECT_FALSE(files_->Poll(0));
    EXPECT_TRUE(recorder_.ready.empty());
}

TEST_F(FileHostTest, EndsByItselfWhenTheChannelCloses) {
    int pid = files_->HelperPid();
    ASSERT_GT(pid, 0);
    auto start = Clock::now();
    files_.reset();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
    EXPECT_NE(kill(pid, 0), 0);
}

}  // namespace

// ---- what clients that are not the viewer a file is for can hold of the server ----

TEST_F(FileHostTest, ATaskIsServedToTheAddressOfItsViewerAlone) {
    const std::string path = WriteFile("for-one.bin", 1000);
    files_->AddTask(1, "theirs", path, "127.0.0.2");
    files_->AddTask(2, "mine", path, kViewer);
    PollUntil([&] { return recorder_.ready.size() == 2; });
    // The id is no key: from another machine the task is not there.
    HttpResult wrong = Fetch(files_->Port(), "/download/theirs", "GET", kViewer);
    EXPECT_NE(wrong.status, 200);
    EXPECT_TRUE(wrong.body.empty() || wrong.body == "not found\n");
    HttpResult right = Fetch(files_->Port(), "/download/theirs", "GET", "127.0.0.2");
    EXPECT_EQ(right.status, 200);
    EXPECT_EQ(right.body.size(), 1000u);
    // A machine with nothing waiting for it is not even taken on.
    HttpResult stranger = Fetch(files_->Port(), "/download/mine", "GET", "127.0.0.3");
    EXPECT_FALSE(stranger.ok);
}

TEST_F(FileHostTest, SlowClientsDoNotKeepTheViewerFromItsFiles) {
    const std::string path = WriteFile("lesson.bin", 64 * 1024);
    const int kFiles = 10;
    for (int i = 0; i < kFiles; ++i) files_->AddTask(1, "lesson-" + std::to_string(i), path, kViewer);
    PollUntil([&] { return int(recorder_.ready.size()) == kFiles; });

    // 80 machines of the LAN connect and send their requests a byte at a time.
    const std::string request = "GET /download/lesson-0 HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(200, 'a');
    std::vector<int> slow;
    for (int i = 1; i <= 80; ++i) {
        const int fd = ConnectFrom(files_->Port(), "127.0.2." + std::to_string(i));
        if (fd >= 0) slow.push_back(fd);
    }
    ASSERT_EQ(slow.size(), 80u);
    size_t trickled = 0;
    int served = 0;
    for (int i = 0; i < kFiles; ++i) {
        for (int fd : slow) send(fd, request.data() + trickled % request.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ++trickled;
        HttpResult result = Fetch(files_->Port(), "/download/lesson-" + std::to_string(i));
        served += result.ok && result.status == 200 && result.body.size() == 64u * 1024;
        files_->Poll(0);
    }
    for (int fd : slow) close(fd);
    std::printf("transfers served while 80 clients trickle: %d of %d\n", served, kFiles);
    EXPECT_EQ(served, kFiles);
}

TEST_F(FileHostTest, ARequestThatDoesNotArriveWholeInTimeIsHungUp) {
    const std::string path = WriteFile("slow.bin", 1000);
    files_->AddTask(1, "slow", path, kViewer);
    PollUntil([&] { return recorder_.ready.size() == 1; });
    // Even from the viewer's own address: one byte every half second, every one well
    // within any idle time-out, the request never whole.
    const int fd = ConnectFrom(files_->Port(), kViewer);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /download/slow HTTP/1.1\r\nX-Pad: " + std::string(1000, 'a');
    const auto start = Clock::now();
    bool hungUp = false;
    for (size_t at = 0; at < request.size() && !hungUp && std::chrono::duration<double>(Clock::now() - start).count() < 30; ++at) {
        if (send(fd, request.data() + at, 1, MSG_NOSIGNAL) != 1) {
            hungUp = true;
            break;
        }
        hungUp = ServerHungUp(fd, 500);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    EXPECT_TRUE(hungUp) << "still open after " << seconds << " s";
    EXPECT_LT(seconds, kRequestLimitSeconds + 5);
}

TEST_F(FileHostTest, ConnectionsThatHaveNotAskedForAFileAreBoundedPerNetwork) {
    const std::string path = WriteFile("shared.bin", 1000);
    files_->AddTask(1, "shared", path, kViewer);
    PollUntil([&] { return recorder_.ready.size() == 1; });
    std::vector<int> held;
    for (int i = 0; i < FileHostServer::kMaxUnprovenPerAddress; ++i) {
        held.push_back(ConnectFrom(files_->Port(), kViewer));
        ASSERT_GE(held.back(), 0);
    }
    // Those are taken (none is hung up), the next is not.
    for (int fd : held) EXPECT_FALSE(ServerHungUp(fd, 50));
    const int next = ConnectFrom(files_->Port(), kViewer);
    ASSERT_GE(next, 0);
    EXPECT_TRUE(ServerHungUp(next, 3000));
    close(next);
    // Once one goes, the viewer gets its file.
    close(held.back());
    held.pop_back();
    EXPECT_TRUE(PollFor([&] { return Fetch(files_->Port(), "/download/shared").status == 200; }, 5));
    for (int fd : held) close(fd);
}

// A class behind one NAT address: every member fetches its own file at once, each
// transfer slow enough that all of them are under way together, and each gets its file
// whole; no per-address bound fails one of them.
TEST_F(FileHostTest, EveryMemberBehindOneAddressGetsItsFileAtOnce) {
    const int members = 30;
    const size_t size = 2u * 1024 * 1024 + 3;
    const std::string path = WriteFile("handout.bin", size);
    std::ifstream in(path, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int i = 0; i < members; ++i) files_->AddTask(uint32_t(i + 1), "member-" + std::to_string(i), path, kViewer);
    PollUntil([&] { return int(recorder_.ready.size()) == members; });

    std::vector<HttpResult> results(members);
    std::atomic<int> done{0};
    std::vector<std::thread> fetches;
    FetchOptions slow;
    slow.bytesPerSecond = 1024 * 1024;
    for (int i = 0; i < members; ++i) {
        fetches.emplace_back([&, i] {
            results[size_t(i)] = Fetch(files_->Port(), "/download/member-" + std::to_string(i), "GET", kViewer, slow);
            ++done;
        });
    }
    PollUntil([&] { return done.load() == members; }, 120);
    for (auto& fetch : fetches) fetch.join();
    int whole = 0;
    for (int i = 0; i < members; ++i) {
        const HttpResult& r = results[size_t(i)];
        EXPECT_TRUE(r.ok && r.status == 200) << "member " << i << ": status " << r.status;
        whole += r.body == original;
    }
    std::printf("members behind one address with their file whole: %d of %d\n", whole, members);
    EXPECT_EQ(whole, members);
}

// A transfer that broke off resumes: "Range: bytes=N-" gets the rest from byte N.
TEST_F(FileHostTest, ARangeRequestGetsTheRestOfTheFile) {
    const size_t size = 300000;
    const std::string path = WriteFile("resumed.bin", size);
    std::ifstream in(path, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Case {
        const char* range;
        long status;
        size_t from;  // the body is the file from this byte on (status 200 or 206)
    };
    const Case cases[] = {
        {"bytes=0-", 200, 0},
        {"bytes=123456-", 206, 123456},
        {"bytes=299999-", 206, 299999},
        {"bytes=1000-2000", 206, 1000},  // the rest is sent anyway
        {"bytes=300000-", 416, 0},
        {"bytes=-500", 200, 0},           // other forms get the whole file
        {"bytes=5-9,20-30", 200, 0},
        {"lines=5-", 200, 0},
    };
    int task = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const std::string id = "resume-" + std::to_string(task++);
        files_->AddTask(1, id, path, kViewer);
        PollUntil([&] { return int(recorder_.ready.size()) == task; });
        FetchOptions options;
        options.range = c.range;
        const HttpResult r = Fetch(files_->Port(), "/download/" + id, "GET", kViewer, options);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 416) continue;
        EXPECT_TRUE(r.body == original.substr(c.from)) << "body of " << r.body.size() << " bytes";
        if (c.status == 206) {
            EXPECT_NE(r.headers.find("Content-Range: bytes " + std::to_string(c.from) + "-" + std::to_string(size - 1) + "/" +
                                     std::to_string(size)),
                      std::string::npos)
                << r.headers;
        }
    }
}

// One task is fetched over two connections at once at most (a retry may overlap the
// transfer it replaces); a third is told to come back, not failed for good.
TEST_F(FileHostTest, OneTaskIsFetchedOverAtMostTwoConnectionsAtOnce) {
    const std::string path = WriteFile("popular.bin", 16u * 1024 * 1024);
    files_->AddTask(1, "popular", path, kViewer);
    PollUntil([&] { return recorder_.ready.size() == 1; });
    // Transfers that read their answer's head and then nothing: the server is left
    // with the rest of the file to send.
    std::vector<int> running;
    for (int i = 0; i < FileHostServer::kMaxTransfersPerTask; ++i) {
        const int fd = ConnectFrom(files_->Port(), kViewer);
        ASSERT_GE(fd, 0);
        running.push_back(fd);
        const std::string request = "GET /download/popular HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        std::string head;
        char byte;
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 10000), 1) << "no answer to transfer " << i;
            ASSERT_EQ(recv(fd, &byte, 1, 0), 1);
            head += byte;
        }
        ASSERT_EQ(head.compare(0, 12, "HTTP/1.1 200"), 0) << head;
    }
    const HttpResult third = Fetch(files_->Port(), "/download/popular");
    EXPECT_EQ(third.status, 503);
    EXPECT_NE(third.headers.find("Retry-After: 1"), std::string::npos) << third.headers;
    // Once one of them is gone, the task is served again.
    close(running.back());
    running.pop_back();
    EXPECT_TRUE(PollFor([&] { return Fetch(files_->Port(), "/download/popular").status == 200; }, 10));
    for (int fd : running) close(fd);
}

// With the viewers' idle time cut to 5 s: what no viewer fetches is taken back and
// reported, but never what a viewer is still busy with. (Shorter, a slow reader's
// pause on a machine with every core busy would count as idle.)
class FileHostIdleTest : public FileHostTest {
protected:
    static constexpr double kIdleSeconds = 5;
    void SetUp() override {
        setenv("QJ_TEST_FILE_IDLE_MS", "5000", 1);
        FileHostTest::SetUp();
        unsetenv("QJ_TEST_FILE_IDLE_MS");
    }
    bool Ended(const std::string& entry) const {
        return std::find(recorder_.ended.begin(), recorder_.ended.end(), entry) != recorder_.ended.end();
    }
};

TEST_F(FileHostIdleTest, TasksOfAViewerThatFetchesNothingEndAndAViewerStillFetchingKeepsAll) {
    const std::string small = WriteFile("small.bin", 1000);
    const std::string big = WriteFile("big.bin", 24u * 1024 * 1024);
    // Viewer 7 is offered two files and fetches neither.
    files_->AddTask(7, "idle-a", small, kViewer);
    files_->AddTask(7, "idle-b", small, kViewer);
    // Viewer 8 fetches one file slowly, for longer than the idle time, and its second
    // file waits its turn, as the program fetches them one after the other.
    files_->AddTask(8, "busy-first", big, kViewer);
    files_->AddTask(8, "busy-second", small, kViewer);
    // A file that cannot be read is reported at once.
    files_->AddTask(9, "gone", folder_.path() + "/no such file", kViewer);
    PollUntil([&] { return recorder_.ready.size() == 4 && !recorder_.ended.empty(); });
    EXPECT_EQ(recorder_.ended, std::vector<std::string>{"gone|unreadable"});

    HttpResult first;
    std::atomic<bool> fetched{false};
    const auto started = Clock::now();
    std::thread viewer([&] {
        FetchOptions slow;
        slow.bytesPerSecond = 2 * 1024 * 1024;
        first = Fetch(files_->Port(), "/download/busy-first", "GET", kViewer, slow);
        fetched = true;
    });
    EXPECT_TRUE(PollFor([&] { return Ended("idle-a|not_fetched") && Ended("idle-b|not_fetched"); }, 30));
    const double idleAfter = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_GE(idleAfter, kIdleSeconds - 0.5);
    PollFor([&] { return fetched.load(); }, 120);
    viewer.join();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.body.size(), 24u * 1024 * 1024);
    const double fetchSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("idle tasks ended after %.2f s; the busy viewer's transfer took %.2f s\n", idleAfter, fetchSeconds);
    ASSERT_GT(fetchSeconds, kIdleSeconds + 1) << "the transfer was too quick to show anything";
    EXPECT_FALSE(Ended("busy-first|not_fetched"));
    EXPECT_FALSE(Ended("busy-second|not_fetched")) << "taken back while its viewer was fetching another file";
    // Its turn now.
    const HttpResult second = Fetch(files_->Port(), "/download/busy-second");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body.size(), 1000u);
    // What was taken back is not served any more.
    EXPECT_NE(Fetch(files_->Port(), "/download/idle-a").status, 200);

    // Offered and left alone: reported once, and only that.
    files_->AddTask(8, "late", small, kViewer);
    EXPECT_TRUE(PollFor([&] { return Ended("late|not_fetched"); }, 30));
    PollFor([] { return false; }, kIdleSeconds + 1);
    EXPECT_EQ(std::count(recorder_.ended.begin(), recorder_.ended.end(), "late|not_fetched"), 1);
    EXPECT_EQ(recorder_.ended.size(), 4u) << "more ended than what nobody fetched";
}

// filehost_win end to end: the program's TransportProcess starts the real helper from
// the program folder, adds tasks over the pipe channel, and a real HTTP client fetches.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ListeningAddresses.h"
#include "TransportProcess.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Recorder : TransportProcessCallback {
    std::vector<std::string> ready;
    std::vector<std::pair<std::string, int>> progress;
    void OnFileReady(uint32_t userId, std::string taskId, std::string path) override {
        ready.push_back(std::to_string(userId) + "|" + taskId + "|" + path);
    }
    void OnProgress(std::string taskId, int percent) override { progress.emplace_back(std::move(taskId), percent); }
};

struct HttpResult {
    long status = 0;
    std::string body;
    bool ok = false;
};

size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

HttpResult Fetch(uint32_t port, const std::string& path, const char* method = "GET") {
    HttpResult result;
    CURL* curl = curl_easy_init();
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
    return result;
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
    files_->AddTask(7, "0d6c2a9e-big", path);
    PollUntil([&] { return !recorder_.ready.empty(); });
    ASSERT_EQ(recorder_.ready, std::vector<std::string>{"7|0d6c2a9e-big|" + path});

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
    files_->AddTask(1, "task-a", path);
    files_->AddTask(2, "task-b", path);
    files_->AddTask(3, "task-missing", folder_.path() + "/no-such-file");
    files_->AddTask(4, "task-folder", folder_.path());
    PollUntil([&] { return recorder_.ready.size() >= 2; });
    ASSERT_EQ(recorder_.ready.size(), 2u);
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
    files_->AddTask(1, "after-death", folder_.path() + "/x");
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

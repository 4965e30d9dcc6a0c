// relaycast_win started from the program folder on a private pipe folder, with its
// output collected by a thread (so the relay never blocks on a full pipe) and its
// memory and thread count readable from /proc.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GstWebrtcUtil.h"
#include "RelayTestChannel.h"
#include "SanitizerRuntime.h"
#include "TestProcess.h"
#include "WaitUntil.h"

namespace relaytest {

class RelayUnderTest {
public:
    RelayUnderTest() {
        char dir[] = "/tmp/qj-relaytest-XXXXXX";
        if (mkdtemp(dir)) pipeDir_ = dir;
        setenv("QJ_PIPE_DIR", pipeDir_.c_str(), 1);
        static std::atomic<int> counter{0};
        name_ = "relaytest" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    }
    ~RelayUnderTest() {
        channel_.Close();
        process_.Kill(SIGKILL);
        process_.Wait(5000);
        if (drain_.joinable()) drain_.join();
        // RELAY_TEST_LOG=1 shows what the relay said, for diagnosing a failure.
        if (getenv("RELAY_TEST_LOG"))
            for (auto& line : lines_) fprintf(stderr, "[relay] %s\n", line.c_str());
        if (!pipeDir_.empty()) {
            std::string command = "rm -rf '" + pipeDir_ + "'";
            if (system(command.c_str()) != 0) {
            }
        }
    }

    // Starts the channel and the relay (extraEnv: "NAME=value" entries for the relay)
    // and waits until the relay has connected.
    bool Start(const std::vector<std::string>& extraEnv = {}) {
        // The plugin registry of a fresh test environment is built by the first process
        // that starts GStreamer: here, so that the relay's start never waits for it while
        // other tests' programs build theirs on a busy machine.
        qjgst::EnsureGstInit();
        if (pipeDir_.empty() || !channel_.Start(name_)) return false;
        if (!process_.Start({std::string(QJ_PROGRAM_DIR) + "/relaycast_win", name_}, extraEnv)) return false;
        drain_ = std::thread([this] {
            std::string line;
            while (process_.ReadLine(line, 100000)) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
            }
        });
        return channel_.WaitConnected(10000 * qjtest::kSanitizerTimeScale);
    }

    RelayTestChannel& Channel() { return channel_; }
    qjtest::TestProcess& Process() { return process_; }
    pid_t Pid() const { return process_.Pid(); }

    size_t CountLines(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (auto& line : lines_)
            if (line.find(part) != std::string::npos) ++n;
        return n;
    }
    // The lines that contain part, one a line (for a failure's message).
    std::string LinesWith(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (auto& line : lines_)
            if (line.find(part) != std::string::npos) text += line + "\n";
        return text;
    }
    bool WaitLines(const std::string& part, size_t count, int timeoutMs) {
        return qjtest::WaitUntil([&] { return CountLines(part) >= count; }, timeoutMs);
    }

    // "VmRSS" in kB or "Threads" from /proc/<pid>/status; -1 when unreadable.
    long Status(const std::string& key) const {
        std::ifstream in("/proc/" + std::to_string(process_.Pid()) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stol(line.substr(key.size() + 1));
        }
        return -1;
    }
    // User plus system CPU time of the relay so far, in seconds.
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(process_.Pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
    }

private:
    std::string pipeDir_;
    std::string name_;
    RelayTestChannel channel_;
    qjtest::TestProcess process_;
    std::thread drain_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace relaytest

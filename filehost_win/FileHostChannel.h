// filehost_win's end of the pipe channel: reads task messages from the program into the
// registry and sends the program its reports (port, file ready, progress, tasks ended
// unsent). A task's file is hashed (SHA-256) on a thread of its own before it is reported
// ready, the digest with it: the program's offer names it, and a viewer keeps only those
// bytes. Files are hashed one after the other, in the order they were added.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FileTaskRegistry.h"
#include "NamedPipeCallback.h"
#include "NamedPipeClient.h"

class FileHostChannel : public NamedPipeCallback {
public:
    explicit FileHostChannel(FileTaskRegistry* registry) : registry_(registry) {}
    ~FileHostChannel() override;
    FileHostChannel(const FileHostChannel&) = delete;
    FileHostChannel& operator=(const FileHostChannel&) = delete;

    bool Connect(const std::string& channel, int timeoutMs);
    // Serves the channel until the program closes it; meanwhile the tasks of a viewer that
    // fetched nothing of its files for idleLimit end, each reported as not fetched.
    void Run(std::chrono::milliseconds idleLimit);

    // Any thread.
    void ReportPort(uint16_t port);
    void ReportProgress(const std::string& taskId, int percent);
    void ReportEnded(const std::string& taskId, const char* reason);

    void OnMessage(const char* payload, int length) override;

private:
    struct Pending {
        uint32_t userId = 0;
        std::string taskId;
        std::string path;
    };

    void Send(const std::string& text);
    void HashLoop();

    FileTaskRegistry* registry_;
    std::unique_ptr<NamedPipeClient> client_;
    std::mutex hashLock_;
    std::condition_variable hashWake_;
    std::deque<Pending> toHash_;
    std::atomic<bool> stopHashing_{false};
    std::thread hasher_;
};

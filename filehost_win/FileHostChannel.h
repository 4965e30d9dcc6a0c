// filehost_win's end of the pipe channel: reads task messages from the program into the
// registry and sends the program its reports (port, file ready, progress, tasks ended
// unsent).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "FileTaskRegistry.h"
#include "NamedPipeCallback.h"
#include "NamedPipeClient.h"

class FileHostChannel : public NamedPipeCallback {
public:
    explicit FileHostChannel(FileTaskRegistry* registry) : registry_(registry) {}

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
    void Send(const std::string& text);

    FileTaskRegistry* registry_;
    std::unique_ptr<NamedPipeClient> client_;
};

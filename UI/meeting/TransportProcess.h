// The program's side of the file-server helper (filehost_win): starts it with the channel
// "qjscreenshare_download_pipe", sends it tasks and passes its reports on. Tasks added
// before filehost_win has connected wait in a queue instead of breaking the channel.
// Host thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "NamedPipeServer.h"
#include "ProcessHandle.h"
#include "TransportProcessCallback.h"

class TransportProcess : public NamedPipeCallback {
public:
    static constexpr const char* kChannelName = "qjscreenshare_download_pipe";

    static std::unique_ptr<TransportProcess> Create(const std::string& executablePath,
                                                    TransportProcessCallback* callback);
    // Ends the channel first, then waits a bounded time for filehost_win to end.
    ~TransportProcess() override;

    // address: the viewer's network address, the only one filehost_win serves the file to.
    void AddTask(uint32_t userId, const std::string& taskId, const std::string& path, const std::string& address);
    void CancelTask(const std::string& taskId);
    // Sends what waits once connected and polls the channel; false when it is dead.
    bool Poll(int timeoutMs);

    // The channel's descriptors, for an owner that waits in its own poll and then calls
    // Poll(0).
    void AppendPollFds(std::vector<pollfd>* fds) { channel_->AppendPollFds(fds); }

    // The port filehost_win last reported; 0 before any report.
    uint32_t Port() const { return port_; }
    size_t PendingCount() const { return pending_.size(); }
    int HelperPid() const { return process_ ? process_->Pid() : -1; }
    // The helper has connected its channel (until then Poll watches the process instead).
    bool HelperConnected() { return channel_->IsConnected(); }
    // Closes the channel, which tells the helper to end, and gives it exitTimeoutMs to do
    // so before the destructor stops it (ProcessHandle). Nothing but the destructor may
    // follow.
    void Close(int exitTimeoutMs) {
        channel_.reset();
        if (process_)
            process_->SetExitTimeout(exitTimeoutMs);
    }

    void OnMessage(const char* payload, int length) override;

private:
    explicit TransportProcess(TransportProcessCallback* callback);
    bool Start(const std::string& executablePath);
    void Queue(std::string message);
    void SendPending();

    TransportProcessCallback* callback_;
    std::unique_ptr<NamedPipeServer> channel_;
    std::unique_ptr<ProcessHandle> process_;
    uint32_t port_ = 0;
    std::deque<std::string> pending_;
};

// The program's side of the relay helper (relaycast_win): starts it with the channel
// "qjscreenshare_pion_pipe", queues BroadcasterMessages for it from any thread and hands
// its answers to the callback. The channel itself is driven by Poll on the host thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "NamedPipeServer.h"
#include "PionBroadcastProcessCallback.h"
#include "ProcessHandle.h"
#include "ThreadUtil.h"

class PionBroadcastProcess : public NamedPipeCallback {
public:
    static constexpr const char* kChannelName = "qjscreenshare_pion_pipe";

    // Starts the relay at executablePath; nothing when the channel or the launch fails.
    static std::unique_ptr<PionBroadcastProcess> Create(const std::string& executablePath,
                                                        PionBroadcastProcessCallback* callback);
    // Ends the channel first, then waits a bounded time for the relay to end.
    ~PionBroadcastProcess() override;

    // Queues one message text (any thread); it goes out on a later Poll.
    void Send(const std::string& message);
    // Writes at most one queued message once the channel is idle, then polls the channel
    // for up to timeoutMs. False when the channel is dead.
    bool Poll(int timeoutMs);

    size_t QueuedCount();
    // For an owner that waits in its own poll: the channel's descriptors, and whether a
    // queued message could be written at once (then it must not sleep before Poll).
    void AppendPollFds(std::vector<pollfd>* fds) { channel_->AppendPollFds(fds); }
    bool ReadyToWrite();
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
    explicit PionBroadcastProcess(PionBroadcastProcessCallback* callback);
    bool Start(const std::string& executablePath);

    PionBroadcastProcessCallback* callback_;
    std::unique_ptr<NamedPipeServer> channel_;
    std::unique_ptr<ProcessHandle> process_;
    std::deque<std::string> queue_;
    Mutex queueLock_;
};

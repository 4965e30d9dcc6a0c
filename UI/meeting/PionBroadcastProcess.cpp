/*
 * Runs the relay helper as a child process and exchanges text messages with it over a named pipe
 * that this side serves. Create builds the object, then Start opens the pipe and launches the
 * helper with the pipe's name as its argument, so the pipe exists before the helper can look for
 * it. Send may be called from any thread and only appends to a queue under queueLock_. Poll, on
 * the owning thread, writes queued messages one per call and pumps the pipe. The pipe calls back
 * into OnMessage for each incoming message, and OnMessage dispatches it by type to the callback.
 */
#include "PionBroadcastProcess.h"

#include <cstdio>

#include "BroadcasterMessage.h"

std::unique_ptr<PionBroadcastProcess> PionBroadcastProcess::Create(const std::string& executablePath,
                                                                   PionBroadcastProcessCallback* callback) {
    // The constructor is private, so Create is the only way to get an object, and any object it
    // returns has a started pipe and a launched helper.
    std::unique_ptr<PionBroadcastProcess> process(new PionBroadcastProcess(callback));
    if (!process->Start(executablePath)) {
        return nullptr;
    }
    return process;
}

PionBroadcastProcess::PionBroadcastProcess(PionBroadcastProcessCallback* callback) : callback_(callback) {
    MutexInit(&queueLock_);
}

// The channel goes first so the helper sees its pipe close and can end by itself while process_ is
// being released.
PionBroadcastProcess::~PionBroadcastProcess() {
    channel_.reset();
    process_.reset();
    MutexDestroy(&queueLock_);
}

bool PionBroadcastProcess::Start(const std::string& executablePath) {
    // Makes at most two tries at opening the pipe; the loop stops as soon as one try leaves
    // channel_ set.
    for (int attempt = 0; attempt < 2 && !channel_; ++attempt) {
        channel_ = NamedPipeServer::Create(kChannelName, this);
        if (!channel_->Start()) {
            channel_.reset();
        }
    }
    if (!channel_) {
        std::fprintf(stderr, "broadcaster pipe server start failed\n");
        return false;
    }
    std::fprintf(stderr, "broadcaster pipe name: %s\n", kChannelName);
    process_ = ProcessHandle::Launch({executablePath, kChannelName});
    if (!process_) {
        std::fprintf(stderr, "start broadcaster failed\n");
        return false;
    }
    // Gives the relay up to half a second to connect; later polls keep accepting.
    channel_->Poll(500);
    return true;
}

void PionBroadcastProcess::Send(const std::string& message) {
    MutexGuard guard(&queueLock_);
    queue_.push_back(message);
}

size_t PionBroadcastProcess::QueuedCount() {
    MutexGuard guard(&queueLock_);
    return queue_.size();
}

bool PionBroadcastProcess::ReadyToWrite() {
    MutexGuard guard(&queueLock_);
    return !queue_.empty() && channel_->IsIdle();
}

bool PionBroadcastProcess::Poll(int timeoutMs) {
    {
        MutexGuard guard(&queueLock_);
        // Writes only into an idle channel, and at most one message per Poll, so a backlog of n
        // messages takes n calls to drain.
        if (channel_->IsIdle() && !queue_.empty()) {
            const std::string& message = queue_.front();
            if (channel_->Send(message.data(), int(message.size())) < 0) {
                std::fprintf(stderr, "broadcaster message of %zu bytes not sent\n", message.size());
            }
            // The message is popped even when sending it failed, so a failed message is logged and
            // dropped rather than retried.
            queue_.pop_front();
        }
    }
    // A helper that ends before it connects never closes the channel: its end is the sign.
    if (!channel_->IsConnected() && process_ && !process_->IsRunning()) {
        std::fprintf(stderr, "relaycast_win ended before it connected\n");
        return false;
    }
    // Any non-zero result from the channel's poll counts as the client having closed, and the
    // owner must stop polling.
    if (channel_->Poll(timeoutMs) == 0) {
        return true;
    }
    std::fprintf(stderr, "broadcaster pipe client closed\n");
    return false;
}

void PionBroadcastProcess::OnMessage(const char* payload, int length) {
    BroadcasterMessage message;
    std::string error;
    // A message that does not parse is logged and ignored; it never ends the channel.
    if (!BroadcasterMessage::Parse(payload, size_t(length), &message, &error)) {
        std::fprintf(stderr, "parse pion message failed, error: %s\n", error.c_str());
        return;
    }
    if (!callback_) {
        return;
    }
    // Types not listed here are ignored without a log line.
    if (message.type == "sdp") {
        callback_->OnSdp(message.id, message.sdp);
    } else if (message.type == "live") {
        callback_->OnViewerLive(message.id);
    } else if (message.type == "low_layer") {
        int kbps = 0;
        // A low_layer message whose rate cannot be read is dropped, so the callback only sees
        // rates that ReadLowLayer accepted.
        if (BroadcasterMessage::ReadLowLayer(message, &kbps)) callback_->OnLowLayerWanted(kbps);
    } else if (message.type == "gone") {
        callback_->OnViewerGone(message.id);
    } else if (message.type == "quiet") {
        callback_->OnViewerQuiet(message.id);
    } else if (message.type == "back") {
        callback_->OnViewerBack(message.id);
    }
}

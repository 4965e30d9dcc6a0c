/*
 * Runs the file-server helper and talks to it over a named pipe. Create builds the object and
 * Start opens the pipe server, launches the helper with the channel name and gives it one 500 ms
 * poll. AddTask and CancelTask encode their messages with TransportMessage and pass them through
 * Queue into pending_, which SendPending drains only while the channel is connected and each send
 * succeeds. Poll drains the queue on both sides of each channel poll, and the helper's reports
 * arrive in OnMessage, which keeps the port and hands the rest to the callback.
 */
#include "TransportProcess.h"

#include <cstdio>

#include "PipeFrameReader.h"
#include "TransportMessage.h"

std::unique_ptr<TransportProcess> TransportProcess::Create(const std::string& executablePath,
                                                           TransportProcessCallback* callback) {
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<TransportProcess> process(new TransportProcess(callback));
    if (!process->Start(executablePath)) {
        return nullptr;
    }
    return process;
}

TransportProcess::TransportProcess(TransportProcessCallback* callback) : callback_(callback) {}

TransportProcess::~TransportProcess() {
    // Members are destroyed in reverse order, which would end process_ before channel_: the
    // explicit resets close the channel first, so the helper is told to end before ProcessHandle
    // waits for it.
    channel_.reset();
    process_.reset();
}

bool TransportProcess::Start(const std::string& executablePath) {
    channel_ = NamedPipeServer::Create(kChannelName, this);
    if (!channel_->Start()) {
        // On failure Create returns null and the object is destroyed, so nothing else needs
        // undoing here.
        channel_.reset();
        return false;
    }
    std::fprintf(stderr, "download pipe name: %s\n", kChannelName);
    process_ = ProcessHandle::Launch({executablePath, kChannelName});
    if (!process_) {
        return false;
    }
    // The result is ignored: a helper not connected yet is caught by Poll, which watches the
    // process until it connects.
    channel_->Poll(500);
    return true;
}

void TransportProcess::Queue(std::string message) {
    // A message longer than one frame's payload limit is never queued, so it cannot block the
    // queue behind it.
    if (message.size() > PipeFrameReader::kMaxPayload) {
        std::fprintf(stderr, "download task of %zu bytes too long, dropped\n", message.size());
        return;
    }
    pending_.push_back(std::move(message));
    SendPending();
}

void TransportProcess::SendPending() {
    // Before filehost_win has connected there is nobody to write to: keep the tasks.
    while (channel_->IsConnected() && !pending_.empty()) {
        const std::string& message = pending_.front();
        // The front is popped only after a successful send, so a failed message is sent again
        // first and the order of tasks holds.
        if (channel_->Send(message.data(), int(message.size())) < 0) {
            return;  // send buffer full (retried on a later poll) or channel dead (Poll says so)
        }
        pending_.pop_front();
    }
}

void TransportProcess::AddTask(uint32_t userId, const std::string& taskId, const std::string& path,
                               const std::string& address) {
    Queue(TransportMessage::WriteAddTask(userId, taskId, path, address));
}

void TransportProcess::CancelTask(const std::string& taskId) {
    Queue(TransportMessage::WriteCancelTask(taskId));
}

bool TransportProcess::Poll(int timeoutMs) {
    SendPending();
    // A helper that ends before it connects never closes the channel: its end is the sign.
    if (!channel_->IsConnected() && process_ && !process_->IsRunning()) {
        std::fprintf(stderr, "filehost_win ended before it connected\n");
        return false;
    }
    if (channel_->Poll(timeoutMs) == 0) {
        // A connection made during this poll lets what waited go out now instead of on the next
        // call.
        SendPending();
        return true;
    }
    std::fprintf(stderr, "download pipe client closed\n");
    return false;
}

void TransportProcess::OnMessage(const char* payload, int length) {
    TransportMessage message;
    std::string error;
    // Only kOk falls through to the type switch; an unknown type parses as kOk and reaches the
    // default case.
    switch (TransportMessage::Parse(payload, size_t(length), &message, &error)) {
    case TransportMessage::ParseResult::kNotJson:
        return;
    case TransportMessage::ParseResult::kBadMember:
        std::fprintf(stderr, "parse transport message failed, error: %s\n", error.c_str());
        return;
    case TransportMessage::ParseResult::kOk:
        break;
    }
    switch (message.type) {
    case TransportMessage::kPort:
        // Each report replaces the last, so Port() is the newest one.
        port_ = message.port;
        break;
    case TransportMessage::kFileReady:
        if (callback_) {
            callback_->OnFileReady(message.userId, message.taskId, message.path, message.sha256);
        }
        break;
    case TransportMessage::kProgress:
        if (callback_) {
            callback_->OnProgress(message.taskId, message.progress);
        }
        break;
    case TransportMessage::kTaskEnded:
        if (callback_) {
            // Any reason other than "unreadable", an empty or unknown one included, is reported as
            // kNotFetched.
            callback_->OnTaskEnded(message.taskId, message.reason == TransportMessage::kUnreadable
                                                       ? TransportProcessCallback::TaskEnd::kUnreadable
                                                       : TransportProcessCallback::TaskEnd::kNotFetched);
        }
        break;
    default:
        break;
    }
}

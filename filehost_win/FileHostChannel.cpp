#include "FileHostChannel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "TransportMessage.h"

bool FileHostChannel::Connect(const std::string& channel, int timeoutMs) {
    client_ = NamedPipeClient::Connect(channel, this, timeoutMs);
    return client_ != nullptr;
}

void FileHostChannel::Run(std::chrono::milliseconds idleLimit) {
    const int pollMs = int(std::max<int64_t>(10, std::min<int64_t>(1000, idleLimit.count() / 4)));
    while (client_->Poll(pollMs) == 0) {
        for (const std::string& taskId : registry_->TakeIdle(FileTaskRegistry::Clock::now(), idleLimit)) {
            ReportEnded(taskId, TransportMessage::kNotFetched);
        }
    }
}

void FileHostChannel::Send(const std::string& text) {
    if (client_->Send(text.data(), int(text.size())) < 0) {
        std::fprintf(stderr, "filehost: report of %zu bytes not sent\n", text.size());
    }
}

void FileHostChannel::ReportPort(uint16_t port) {
    Send(TransportMessage::WritePort(port));
}

void FileHostChannel::ReportProgress(const std::string& taskId, int percent) {
    Send(TransportMessage::WriteProgress(taskId, percent));
}

void FileHostChannel::ReportEnded(const std::string& taskId, const char* reason) {
    Send(TransportMessage::WriteTaskEnded(taskId, reason));
}

void FileHostChannel::OnMessage(const char* payload, int length) {
    TransportMessage message;
    std::string error;
    if (TransportMessage::Parse(payload, size_t(length), &message, &error) != TransportMessage::ParseResult::kOk) {
        std::fprintf(stderr, "filehost: message dropped: %s\n", error.c_str());
        return;
    }
    switch (message.type) {
    case TransportMessage::kAddTask:
        if (registry_->Add(message.taskId, message.userId, message.path, message.address)) {
            Send(TransportMessage::WriteFileReady(message.userId, message.taskId, message.path));
        } else {
            std::fprintf(stderr, "filehost: task %s: %s cannot be served\n", message.taskId.c_str(),
                         message.path.c_str());
            ReportEnded(message.taskId, TransportMessage::kUnreadable);
        }
        break;
    case TransportMessage::kCancelTask:
        registry_->Cancel(message.taskId);
        break;
    default:
        break;
    }
}

/*
 * Bridges the pipe to the task registry. OnMessage registers added tasks and queues each one for a
 * single hasher thread, started on the first add. HashLoop takes tasks in order, skips cancelled
 * ones, and sends a ready report with the file's SHA-256 digest, or cancels the task as
 * unreadable. Run polls the pipe and ends idle tasks, while the destructor stops and joins the
 * hasher.
 */
#include "FileHostChannel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "FileDigest.h"
#include "TransportMessage.h"

// The flag is set under hashLock_ so the hasher cannot miss the wakeup between testing the
// predicate and waiting.
FileHostChannel::~FileHostChannel() {
    {
        std::lock_guard<std::mutex> guard(hashLock_);
        stopHashing_ = true;
    }
    hashWake_.notify_all();
    if (hasher_.joinable()) hasher_.join();
}

void FileHostChannel::HashLoop() {
    for (;;) {
        Pending task;
        {
            std::unique_lock<std::mutex> guard(hashLock_);
            // The predicate also absorbs spurious wakeups. A stop wins over queued tasks, which
            // are then left unhashed.
            hashWake_.wait(guard, [this] { return stopHashing_ || !toHash_.empty(); });
            if (stopHashing_) return;
            task = std::move(toHash_.front());
            toHash_.pop_front();
        }
        // A task cancelled while it waited is not hashed.
        if (!registry_->Contains(task.taskId)) continue;
        const std::string digest = FileDigest::Sha256OfFile(task.path, &stopHashing_);
        // A stop requested while hashing ends the loop without reporting the task.
        if (stopHashing_) return;
        if (digest.empty()) {
            std::fprintf(stderr, "filehost: task %s: %s cannot be read whole\n", task.taskId.c_str(),
                         task.path.c_str());
            // Checked again because the task may have been cancelled during hashing; otherwise it
            // would be reported ended twice.
            if (registry_->Contains(task.taskId)) {
                registry_->Cancel(task.taskId);
                ReportEnded(task.taskId, TransportMessage::kUnreadable);
            }
            continue;
        }
        // The viewer's time to start fetching counts from the offer, not from the add.
        if (!registry_->Touch(task.taskId)) continue;
        Send(TransportMessage::WriteFileReady(task.userId, task.taskId, task.path, digest));
    }
}

bool FileHostChannel::Connect(const std::string& channel, int timeoutMs) {
    client_ = NamedPipeClient::Connect(channel, this, timeoutMs);
    return client_ != nullptr;
}

void FileHostChannel::Run(std::chrono::milliseconds idleLimit) {
    // A quarter of the idle limit, clamped to 10..1000 ms: 60 s gives 1000 ms, and 20 ms gives 10
    // ms.
    const int pollMs = int(std::max<int64_t>(10, std::min<int64_t>(1000, idleLimit.count() / 4)));
    // Serves while Poll returns 0; any other return ends Run.
    while (client_->Poll(pollMs) == 0) {
        for (const std::string& taskId : registry_->TakeIdle(FileTaskRegistry::Clock::now(), idleLimit)) {
            ReportEnded(taskId, TransportMessage::kNotFetched);
        }
    }
}

void FileHostChannel::Send(const std::string& text) {
    // A failed send is logged and not retried.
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
            // Reported ready once hashed (HashLoop): a large file takes seconds, and the
            // channel keeps reading meanwhile.
            std::lock_guard<std::mutex> guard(hashLock_);
            // Started under the lock, so two adds cannot both start a hasher.
            if (!hasher_.joinable()) hasher_ = std::thread(&FileHostChannel::HashLoop, this);
            toHash_.push_back({message.userId, message.taskId, message.path});
            hashWake_.notify_one();
        } else {
            std::fprintf(stderr, "filehost: task %s: %s cannot be served\n", message.taskId.c_str(),
                         message.path.c_str());
            // A task the registry refuses is reported unreadable at once and never queued.
            ReportEnded(message.taskId, TransportMessage::kUnreadable);
        }
        break;
    case TransportMessage::kCancelTask:
        // Only the registry changes here; if the task is still queued, HashLoop skips it through
        // its Contains check.
        registry_->Cancel(message.taskId);
        break;
    default:
        break;
    }
}

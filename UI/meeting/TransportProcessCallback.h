#pragma once

#include <cstdint>
#include <string>

// Receives filehost_win's reports (implemented by the host session).
class TransportProcessCallback {
public:
    virtual ~TransportProcessCallback() = default;
    // The task's file can now be fetched by that viewer; sha256 is its digest as served
    // (64 hex digits), empty from a server that does not hash.
    virtual void OnFileReady(uint32_t userId, std::string taskId, std::string path, std::string sha256) = 0;
    // Percent of the task's transfer; 100 when done.
    virtual void OnProgress(std::string taskId, int progress) = 0;
    // Why a task ended without its file having gone out whole.
    enum class TaskEnd {
        kNotFetched,  // its viewer fetched nothing of its files for too long
        kUnreadable,  // its file cannot be served
    };
    // The task is gone from the file server unsent.
    virtual void OnTaskEnded(std::string taskId, TaskEnd why) {
        (void)taskId;
        (void)why;
    }
};

// The files filehost_win may serve: only tasks the program has added, by task id.
// Thread-safe: the pipe thread adds and cancels, HTTP connection threads look up.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class FileTaskRegistry {
public:
    struct Task {
        uint32_t userId = 0;
        std::string path;
    };

    // False when the id is empty or the path is not a readable regular file.
    bool Add(const std::string& taskId, uint32_t userId, const std::string& path);
    void Cancel(const std::string& taskId);
    // False when the task is unknown or cancelled.
    bool Find(const std::string& taskId, Task* out) const;
    bool Contains(const std::string& taskId) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, Task> tasks_;
};

// The files filehost_win may serve: only tasks the program has added, by task id, each
// to the one network address of the viewer it was offered to. A task ends when the
// program cancels it (the viewer left, the host withdrew the offer) or once its file has
// been sent whole. Thread-safe: the pipe thread adds and cancels, HTTP connection
// threads look up and finish.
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
        std::string address;
    };

    // False when the id or the address is empty or the path is not a readable regular
    // file.
    bool Add(const std::string& taskId, uint32_t userId, const std::string& path, const std::string& address);
    void Cancel(const std::string& taskId);
    // The task's file went out whole: nobody fetches it again.
    void Finish(const std::string& taskId) { Cancel(taskId); }
    // False when the task is unknown or ended.
    bool Find(const std::string& taskId, Task* out) const;
    bool Contains(const std::string& taskId) const;
    // True when some open task is for this address.
    bool ServesAddress(const std::string& address) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, Task> tasks_;
};

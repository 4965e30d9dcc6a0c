// The files filehost_win may serve: only tasks the program has added, by task id, each
// to the one network address of the viewer it was offered to. A task ends when the
// program cancels it (the viewer left, the host withdrew the offer), once its file has
// been sent whole, or when its viewer has fetched nothing of its files for too long
// (TakeIdle). Thread-safe: the pipe thread adds, cancels and takes idle tasks, HTTP
// connection threads look up, touch and finish.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class FileTaskRegistry {
public:
    struct Task {
        uint32_t userId = 0;
        std::string path;
        std::string address;
    };

    using Clock = std::chrono::steady_clock;

    // False when the id or the address is empty or the path is not a readable regular
    // file. A new offer gives its viewer a new time to start fetching.
    bool Add(const std::string& taskId, uint32_t userId, const std::string& path, const std::string& address,
             Clock::time_point now = Clock::now());
    void Cancel(const std::string& taskId);
    // Bytes of the task's file went out: its viewer is fetching. False when the task is
    // unknown or ended.
    bool Touch(const std::string& taskId, Clock::time_point now = Clock::now());
    // Ends every task of each viewer that has been offered a file or last got a byte of
    // one more than limit before now, and gives their ids. A viewer fetches its files
    // one after the other, so one that is busy with any of its files keeps them all.
    std::vector<std::string> TakeIdle(Clock::time_point now, Clock::duration limit);
    // The task's file went out whole: nobody fetches it again.
    void Finish(const std::string& taskId) { Cancel(taskId); }
    // False when the task is unknown or ended.
    bool Find(const std::string& taskId, Task* out) const;
    bool Contains(const std::string& taskId) const;
    // True when some open task is for this address.
    bool ServesAddress(const std::string& address) const;

private:
    void ForgetViewerIfDone(uint32_t userId);

    mutable std::mutex lock_;
    std::map<std::string, Task> tasks_;
    // When each viewer with open tasks was last offered a file or sent a byte of one.
    std::map<uint32_t, Clock::time_point> lastActivity_;
};

/*
 * Keeps the open tasks by id and, apart from them, one activity time per viewer, both behind one
 * mutex. Add, Touch and TakeIdle read and stamp that time, while Cancel and Finish drop it once a
 * viewer has no task left. Idle expiry therefore works per viewer, not per task.
 */
#include "FileTaskRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

bool FileTaskRegistry::Add(const std::string& taskId, uint32_t userId, const std::string& path,
                           const std::string& address, Clock::time_point now) {
    struct stat st;
    // The file is checked before the lock is taken. stat follows links, so a link to a readable
    // regular file passes.
    if (taskId.empty() || address.empty() || path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(path.c_str(), R_OK) != 0) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    auto it = tasks_.find(taskId);
    // Re-adding an existing id for another user moves the task. For example, task "a" moving from
    // user 1 to user 2 erases user 1's time if "a" was its last task.
    const uint32_t previousUser = it == tasks_.end() ? userId : it->second.userId;
    tasks_[taskId] = Task{userId, path, address};
    lastActivity_[userId] = now;
    if (previousUser != userId) ForgetViewerIfDone(previousUser);
    return true;
}

void FileTaskRegistry::Cancel(const std::string& taskId) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = tasks_.find(taskId);
    if (it == tasks_.end()) return;
    const uint32_t userId = it->second.userId;
    tasks_.erase(it);
    ForgetViewerIfDone(userId);
}

bool FileTaskRegistry::Touch(const std::string& taskId, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = tasks_.find(taskId);
    if (it == tasks_.end()) return false;
    // The stamp goes on the viewer, so bytes of one task keep all that viewer's tasks alive.
    lastActivity_[it->second.userId] = now;
    return true;
}

std::vector<std::string> FileTaskRegistry::TakeIdle(Clock::time_point now, Clock::duration limit) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> taken;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        auto activity = lastActivity_.find(it->second.userId);
        // A task stays only when its viewer has a time no older than limit; an age exactly equal
        // to limit still stays. A viewer with no time at all loses its tasks.
        if (activity != lastActivity_.end() && now - activity->second <= limit) {
            ++it;
            continue;
        }
        taken.push_back(it->first);
        it = tasks_.erase(it);
    }
    // The same age rule drops the stale times, so no time is left for a viewer whose tasks were
    // just taken.
    for (auto it = lastActivity_.begin(); it != lastActivity_.end();) {
        if (now - it->second > limit) {
            it = lastActivity_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// Called with lock_ already held. It scans every task, so the cost grows with the number of open
// tasks.
void FileTaskRegistry::ForgetViewerIfDone(uint32_t userId) {
    for (const auto& entry : tasks_) {
        if (entry.second.userId == userId) return;
    }
    lastActivity_.erase(userId);
}

bool FileTaskRegistry::Find(const std::string& taskId, Task* out) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = tasks_.find(taskId);
    if (it == tasks_.end()) {
        return false;
    }
    *out = it->second;
    return true;
}

bool FileTaskRegistry::Contains(const std::string& taskId) const {
    std::lock_guard<std::mutex> guard(lock_);
    return tasks_.count(taskId) != 0;
}

bool FileTaskRegistry::ServesAddress(const std::string& address) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& entry : tasks_) {
        if (entry.second.address == address) {
            return true;
        }
    }
    return false;
}

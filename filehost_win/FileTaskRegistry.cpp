#include "FileTaskRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

bool FileTaskRegistry::Add(const std::string& taskId, uint32_t userId, const std::string& path,
                           const std::string& address) {
    struct stat st;
    if (taskId.empty() || address.empty() || path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(path.c_str(), R_OK) != 0) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    tasks_[taskId] = Task{userId, path, address};
    return true;
}

void FileTaskRegistry::Cancel(const std::string& taskId) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.erase(taskId);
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

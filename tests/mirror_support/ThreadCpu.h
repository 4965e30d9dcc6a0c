// CPU time the calling process's threads of one name have used, read from
// /proc/self/task/*/schedstat (nanoseconds on a CPU): a check that a thread sleeps while
// nothing happens, not a measure of speed.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace mirrortest {

// Total nanoseconds of every thread named `name`; -1 when there is none.
inline int64_t ThreadCpuNs(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int64_t total = -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name) continue;
        std::ifstream schedstat(base + "/schedstat");
        int64_t ns = 0;
        if (schedstat >> ns) total = (total < 0 ? 0 : total) + ns;
    }
    closedir(tasks);
    return total;
}

}  // namespace mirrortest

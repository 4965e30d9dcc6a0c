// What /proc tells about one process: threads, open descriptors, resident memory and
// the CPU time used so far.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace e2e {

struct ProcessStats {
    int threads = -1;
    int fds = -1;
    long rssKb = -1;
    double cpuSeconds = -1;

    static ProcessStats Of(pid_t pid) {
        ProcessStats stats;
        const std::string base = "/proc/" + std::to_string(pid);
        if (FILE* status = std::fopen((base + "/status").c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status)) {
                if (std::strncmp(line, "Threads:", 8) == 0) stats.threads = std::atoi(line + 8);
                if (std::strncmp(line, "VmRSS:", 6) == 0) stats.rssKb = std::atol(line + 6);
            }
            std::fclose(status);
        }
        if (DIR* dir = opendir((base + "/fd").c_str())) {
            int n = 0;
            while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
            closedir(dir);
            stats.fds = n;
        }
        if (FILE* stat = std::fopen((base + "/stat").c_str(), "r")) {
            char buffer[1024] = {};
            const size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
            std::fclose(stat);
            buffer[n] = 0;
            // Fields after the command name (which may hold blanks): state is field 3,
            // utime 14 and stime 15.
            if (const char* close = std::strrchr(buffer, ')')) {
                unsigned long utime = 0, stime = 0;
                if (std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
                    stats.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
            }
        }
        return stats;
    }
};

}  // namespace e2e

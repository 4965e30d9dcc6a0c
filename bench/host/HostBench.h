// Pieces the host pipeline's benchmarks share: the machine's load, medians, CPU of a
// process tree, busy processes that load every core, and the program's own viewing
// window run in a child process.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BusyLoops.h"
#include "ProcessStats.h"

namespace hostbench {

inline std::string Program(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

// The hosting program: QJ_BENCH_HOST_DIR points at another build's programs (the same
// benchmark against an earlier host, with this build's viewers and counting).
inline std::string HostProgram(const char* name) {
    const char* other = std::getenv("QJ_BENCH_HOST_DIR");
    return (other && *other ? std::string(other) : std::string(QJ_PROGRAM_DIR)) + "/" + name;
}

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    file >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", one, five, fifteen);
    return text;
}

// The median of the figures that were measured (negative ones were not); -1 for none.
inline double Median(std::vector<double> values) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// CPU seconds used so far by these processes together (-1 when one cannot be read).
inline double CpuSeconds(const std::vector<pid_t>& pids) {
    double total = 0;
    for (pid_t pid : pids) {
        const double seconds = e2e::ProcessStats::Of(pid).cpuSeconds;
        if (seconds < 0) return -1;
        total += seconds;
    }
    return total;
}

// Percent of one core that the processes used between two readings.
struct CpuWindow {
    std::vector<pid_t> pids;
    double cpu0 = -1, wall0 = 0;
    void Begin() {
        cpu0 = CpuSeconds(pids);
        wall0 = Now();
    }
    double Percent() const {
        const double cpu1 = CpuSeconds(pids);
        return cpu0 < 0 || cpu1 < 0 ? -1 : 100.0 * (cpu1 - cpu0) / (Now() - wall0);
    }
};

using BusyLoops = qjtest::BusyLoops;

inline int Cores() { return qjtest::BusyLoops::Cores(); }

}  // namespace hostbench

// Processes that spin at normal priority until destroyed: a machine whose every core is
// wanted by more than one program (benchmarks and the tests that must hold under load).
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace qjtest {

class BusyLoops {
public:
    // With a core (>= 0) they all spin on that core alone.
    explicit BusyLoops(int count, int core = -1) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                if (core >= 0) {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(core, &one);
                    sched_setaffinity(0, sizeof one, &one);
                }
                volatile unsigned long spin = 0;
                for (;;) ++spin;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    int count() const { return static_cast<int>(pids_.size()); }

    static int Cores() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

private:
    std::vector<pid_t> pids_;
};

}  // namespace qjtest

// ProcessHandle on POSIX: posix_spawn, one pipe for the helper's output, a reader thread.
#pragma once

#include <sys/types.h>

#include "ProcessHandle.h"
#include "ThreadUtil.h"

class PosixProcessHandle : public ProcessHandle {
public:
    static std::unique_ptr<ProcessHandle> Spawn(const std::vector<std::string>& argv);
    ~PosixProcessHandle() override;

    bool IsRunning() override;
    int Pid() const override { return int(pid_); }
    void SetExitTimeout(int milliseconds) override { exitTimeoutMs_ = milliseconds; }

private:
    PosixProcessHandle(pid_t pid, int outputFd, int stopFd);
    static void ReaderEntry(void* self);
    void ReadOutput();
    // True when the helper has ended within the time (and has been reaped).
    bool WaitForExit(int milliseconds);

    pid_t pid_;
    bool reaped_ = false;
    int outputFd_;
    int stopFd_;  // eventfd that wakes the reader when the helper's output never ends
    int exitTimeoutMs_ = 5000;
    ThreadHandle reader_ = 0;
};

// A running helper program, started from an argument vector (no shell, no quoting).
// Its standard input is at its end from the start; whatever it writes to standard output
// or error is copied to the program's standard error by a reader thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

class ProcessHandle {
public:
    // Starts argv[0] (a path) with the program's environment; nothing when it cannot start.
    static std::unique_ptr<ProcessHandle> Launch(const std::vector<std::string>& argv);

    // Waits for the helper to end by itself for at most the exit timeout, then asks it to
    // stop (SIGTERM) and finally kills it, so a stuck helper cannot hang the program.
    virtual ~ProcessHandle() = default;
    // The helper has not ended yet.
    virtual bool IsRunning() = 0;
    virtual int Pid() const = 0;
    // How long the destructor waits before ending the helper (default 5000 ms).
    virtual void SetExitTimeout(int milliseconds) = 0;
};

// Process set-up shared by the command-line drivers: a protocol stream of their own on
// the real standard output, and SIGTERM/SIGINT turned into a byte on a pipe that the
// event loop watches.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace qjprobe {

namespace detail {
inline int g_terminatePipe[2] = {-1, -1};

inline void OnTerminateSignal(int) {
    const char byte = 1;
    const ssize_t written = write(g_terminatePipe[1], &byte, 1);
    (void)written;
}
}  // namespace detail

// The libraries print their own lines on standard output: the protocol keeps the real
// output to itself and everything else goes to standard error. Null on failure.
inline FILE* TakeProtocolOutput() {
    const int protocolFd = dup(STDOUT_FILENO);
    FILE* protocol = protocolFd >= 0 ? fdopen(protocolFd, "w") : nullptr;
    if (!protocol || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return nullptr;
    fcntl(protocolFd, F_SETFD, FD_CLOEXEC);
    return protocol;
}

// Returns the read end of the termination pipe, or -1. A reader that closes our output
// must not kill the session mid-way, so SIGPIPE is ignored too.
inline int InstallTerminationPipe() {
    if (pipe2(detail::g_terminatePipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction action = {};
    action.sa_handler = detail::OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return detail::g_terminatePipe[0];
}

}  // namespace qjprobe

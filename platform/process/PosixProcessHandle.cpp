/*
 * Starts a helper with posix_spawn, with stdin from /dev/null and stdout and stderr sharing one
 * pipe; a reader thread copies that pipe to the program's stderr. The destructor waits for the
 * helper to end, escalating to SIGTERM and then SIGKILL. It then signals an eventfd so the reader
 * thread stops even if the pipe never reaches end of file. Only after joining that thread are both
 * descriptors closed.
 */
#include "PosixProcessHandle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "TimeUtil.h"

extern char** environ;

std::unique_ptr<ProcessHandle> PosixProcessHandle::Spawn(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) {
        return nullptr;
    }
    int output[2];
    // O_CLOEXEC keeps both pipe ends out of this child and any other; only the dup2 copies on
    // descriptors 1 and 2 survive exec in the child.
    if (pipe2(output, O_CLOEXEC) != 0) {
        return nullptr;
    }
    int stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        close(output[0]);
        close(output[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    // Sockets of the program (its WebSocket port, pipe channels) must not live on in a helper.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The program's write end is closed, so the reader sees end of file once every holder of the
    // child's copy is gone.
    close(output[1]);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s, error: %d\n", argv[0].c_str(), rc);
        close(output[0]);
        close(stopFd);
        return nullptr;
    }
    // The handle owns the pid and both descriptors from here on, so its destructor ends the
    // helper.
    std::unique_ptr<PosixProcessHandle> handle(new PosixProcessHandle(pid, output[0], stopFd));
    if (ThreadCreate(&handle->reader_, &PosixProcessHandle::ReaderEntry, handle.get()) != 0) {
        // The helper runs without its output copied; the destructor still ends it.
        handle->reader_ = 0;
    }
    return handle;
}

PosixProcessHandle::PosixProcessHandle(pid_t pid, int outputFd, int stopFd)
    : pid_(pid), outputFd_(outputFd), stopFd_(stopFd) {}

PosixProcessHandle::~PosixProcessHandle() {
    if (!WaitForExit(exitTimeoutMs_)) {
        std::fprintf(stderr, "helper %d did not end, stopping it\n", int(pid_));
        kill(pid_, SIGTERM);
        if (!WaitForExit(1000)) {
            kill(pid_, SIGKILL);
            // The loop retries on EINTR so the killed helper is reaped and leaves no zombie.
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
    }
    // The helper is gone, but a child of its own may still hold the output open.
    uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof(one));
    ThreadJoin(&reader_);
    close(outputFd_);
    close(stopFd_);
}

bool PosixProcessHandle::IsRunning() {
    if (reaped_) {
        return false;
    }
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // ECHILD means the child was already reaped, so it also counts as ended.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
        return false;
    }
    return true;
}

bool PosixProcessHandle::WaitForExit(int milliseconds) {
    // Polls every 10 ms until the helper ends or the deadline passes; 0 ms checks once.
    int64_t deadline = NowNs() + int64_t(milliseconds) * 1000000;
    while (IsRunning()) {
        if (NowNs() >= deadline) {
            return false;
        }
        SleepMs(10);
    }
    return true;
}

void PosixProcessHandle::ReaderEntry(void* self) {
    static_cast<PosixProcessHandle*>(self)->ReadOutput();
}

void PosixProcessHandle::ReadOutput() {
    char buffer[1024];
    for (;;) {
        pollfd fds[2] = {{outputFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            // Reads one byte less than the buffer, leaving room for the NUL that makes it
            // printable.
            ssize_t n = read(outputFd_, buffer, sizeof(buffer) - 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            buffer[n] = '\0';
            std::fprintf(stderr, "read from win process: %s\n", buffer);
            // Output is read before the stop event is checked, so output that is ready drains
            // first; the stop takes effect once nothing is readable.
            continue;
        }
        if (fds[1].revents != 0) {
            return;
        }
    }
}

// A child process for tests: started from an argument vector with its standard input
// and output on pipes, read line by line with a time limit, ended on destruction.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "WaitUntil.h"

extern char** environ;

namespace qjtest {

class TestProcess {
public:
    TestProcess() = default;
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;
    ~TestProcess() { Stop(); }

    // Starts argv[0] (a path) with the given arguments. extraEnv entries are "NAME=value".
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) { close(in[0]); close(in[1]); return false; }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // An extraEnv entry replaces the inherited one of the same name (getenv
        // returns the first match, so a second entry would be ignored).
        auto overridden = [&extraEnv](const char* entry) {
            const char* eq = std::strchr(entry, '=');
            const size_t nameLength = eq ? size_t(eq - entry) : std::strlen(entry);
            for (auto& e : extraEnv)
                if (e.size() > nameLength && e[nameLength] == '=' && e.compare(0, nameLength, entry, nameLength) == 0)
                    return true;
            return false;
        };
        std::vector<std::string> envStore;
        for (char** e = environ; *e; ++e)
            if (!overridden(*e)) envStore.emplace_back(*e);
        for (auto& e : extraEnv) envStore.push_back(e);
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        if (rc != 0) { close(in[1]); close(out[0]); pid_ = -1; return false; }
        stdin_ = in[1];
        stdout_ = out[0];
        return true;
    }

    // Reads one line (without its line feed) within timeoutMs; false on time-out or end of output.
    bool ReadLine(std::string& line, int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            if (stdout_ < 0) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            ssize_t n = read(stdout_, buf, sizeof buf);
            if (n <= 0) { close(stdout_); stdout_ = -1; continue; }
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    // Reads lines until one starts with prefix; returns the rest of that line.
    bool WaitForPrefix(const std::string& prefix, std::string& rest, int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string line;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (!ReadLine(line, static_cast<int>(left))) return false;
            if (line.compare(0, prefix.size(), prefix) == 0) { rest = line.substr(prefix.size()); return true; }
        }
        return false;
    }

    bool WriteLine(const std::string& line) {
        if (stdin_ < 0) return false;
        std::string data = line + "\n";
        return write(stdin_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }

    void CloseStdin() { if (stdin_ >= 0) { close(stdin_); stdin_ = -1; } }
    pid_t Pid() const { return pid_; }
    void Kill(int sig = SIGKILL) { if (pid_ > 0) ::kill(pid_, sig); }

    // Waits up to timeoutMs for the child to end; returns its exit status as waitpid gives it, or -1.
    int Wait(int timeoutMs) {
        if (pid_ <= 0) return exitStatus_;
        int st = 0;
        if (!WaitUntil([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, timeoutMs, 5)) return -1;
        pid_ = -1;
        exitStatus_ = st;
        return st;
    }

    void Stop() {
        CloseStdin();
        if (pid_ > 0) {
            if (Wait(2000) == -1) { Kill(SIGKILL); Wait(5000); }
        }
        if (stdout_ >= 0) { close(stdout_); stdout_ = -1; }
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int exitStatus_ = -1;
    std::string buffer_;
};

}  // namespace qjtest

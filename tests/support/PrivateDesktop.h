// A desktop of a test's own: an X server (Xvfb) on a free display with the
// openbox window manager and, on request, the xcompmgr compositing manager,
// so that see-through windows show what lies under them. Pointer, keyboard,
// stacking and compositor belong to the test alone, so it need not run by
// itself. Everything is stopped when the object goes.
//
//   qjtest::PrivateDesktop desktop;
//   ASSERT_TRUE(desktop.Start(1920, 1080, /*compositor=*/true)) << desktop.error();
//   desktop.Use();   // DISPLAY of this process (and so of its children) is the private one
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "WaitUntil.h"

extern char** environ;

namespace qjtest {

class PrivateDesktop {
public:
    PrivateDesktop() = default;
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;
    ~PrivateDesktop() { Stop(); }

    // Starts the X server, the window manager and (with compositor) xcompmgr,
    // each ready when this returns true. The caller's DISPLAY is left alone.
    bool Start(int width, int height, bool compositor) {
        if (!StartServer(width, height, true)) return false;
        const pid_t wm = Spawn({"openbox", "--sm-disable"}, EnvWith(display_));
        if (wm <= 0) return Fail("cannot start openbox");
        pids_.push_back(wm);
        if (!WaitFor({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"}))
            return Fail("openbox did not come up");
        if (compositor) {
            const pid_t cm = Spawn({"xcompmgr"}, EnvWith(display_));
            if (cm <= 0) return Fail("cannot start xcompmgr");
            pids_.push_back(cm);
            if (!WaitFor({"sh", "-c", "xwininfo -root -tree | grep -q '\"xcompmgr\"'"}))
                return Fail("xcompmgr did not come up");
        }
        return true;
    }

    // Only the X server, as a plain `Xvfb :N -screen 0 WxHx24` runs: no window manager,
    // nothing drawn, and it resets itself whenever its last client has gone. Ready when
    // this returns true; the caller's DISPLAY is left alone.
    bool StartBare(int width, int height) { return StartServer(width, height, false); }

    // Makes the private display this process's DISPLAY, which every child
    // started afterwards inherits.
    void Use() const { setenv("DISPLAY", display_.c_str(), 1); }

    const std::string& display() const { return display_; }

    // The full path of a program found on PATH (posix_spawn and execve want one).
    static std::string Which(const std::string& name) {
        if (name.find('/') != std::string::npos) return name;
        const char* path = getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        size_t start = 0;
        while (start <= dirs.size()) {
            const size_t end = dirs.find(':', start);
            const std::string candidate =
                dirs.substr(start, end == std::string::npos ? std::string::npos : end - start) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return name;
    }

    const std::string& error() const { return error_; }

    void Stop() {
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) kill(*it, SIGTERM);
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
            int status = 0;
            if (!WaitUntil([&] { return waitpid(*it, &status, WNOHANG) != 0; }, 3000)) {
                kill(*it, SIGKILL);
                waitpid(*it, &status, 0);
            }
        }
        pids_.clear();
    }

private:
    using Clock = std::chrono::steady_clock;

    // The X server, on a free display that it reports on fd 3. A kept server never
    // resets, whoever leaves.
    bool StartServer(int width, int height, bool kept) {
        // A server in a network namespace of its own that shares the socket folder with the
        // test display finds that display's number free (its abstract socket lives in the
        // first network namespace only) and takes its socket file, leaving the test display
        // unreachable by path. Refused here instead of as a later test's lost desktop.
        if (SharesSocketFolderAcrossNetworks())
            return Fail("this network namespace shares the X socket folder with the test display: give the "
                        "private desktop a socket folder of its own");
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe");
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> xvfb = {"Xvfb", "-displayfd", "3", "-screen", "0", screen};
        if (kept)
            xvfb.insert(xvfb.end(), {"-dpi", "96", "-nolisten", "tcp", "-noreset", "+extension", "MIT-SHM",
                                     "+extension", "XFIXES", "+extension", "Composite", "+extension", "DAMAGE",
                                     "+extension", "RANDR"});
        else
            xvfb.insert(xvfb.end(), {"-nolisten", "tcp"});
        const pid_t server = Spawn(xvfb, EnvWith(""), fds[1]);
        close(fds[1]);
        if (server <= 0) { close(fds[0]); return Fail("cannot start Xvfb"); }
        pids_.push_back(server);
        std::string number;
        // A machine with every core busy, and more, may keep a starting Xvfb from a core
        // for many seconds; one that never reports is still found out.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[32];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) return Fail("Xvfb reported no display");
        display_ = ":" + number.substr(0, number.find('\n'));
        return true;
    }

    // True when the test display ($DISPLAY, ":N") answers on its socket file but not on
    // its abstract socket: this process is in another network namespace than the display's
    // server, with the same socket folder.
    static bool SharesSocketFolderAcrossNetworks() {
        const char* name = getenv("DISPLAY");
        if (!name || name[0] != ':') return false;
        const std::string number = std::string(name + 1).substr(0, std::string(name + 1).find('.'));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
        const std::string path = "/tmp/.X11-unix/X" + number;
        auto answers = [](const std::string& where, bool abstract) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const size_t offset = abstract ? 1 : 0;  // abstract: a leading NUL, no terminator
            if (where.size() + offset >= sizeof address.sun_path) { close(fd); return false; }
            std::memcpy(address.sun_path + offset, where.data(), where.size());
            const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + where.size() +
                                                            (abstract ? 0 : 1));
            const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
            close(fd);
            return connected;
        };
        return answers(path, false) && !answers(path, true);
    }

    bool Fail(const std::string& why) {
        error_ = why;
        Stop();
        return false;
    }

    // This process's environment with DISPLAY replaced (or removed when empty).
    static std::vector<std::string> EnvWith(const std::string& display) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
        }
        if (!display.empty()) env.push_back("DISPLAY=" + display);
        return env;
    }

    // Starts argv[0] (looked up on PATH). With a display fd, the child's fd 3
    // is that pipe. The child is killed should this process die first, so a
    // crashed test leaves no X server behind.
    static pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int displayFd = -1) {
        const std::string path = Which(argv[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid != 0) return pid;
        // Child: only async-signal-safe calls until exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        if (displayFd == 3) fcntl(3, F_SETFD, 0);
        else if (displayFd >= 0) dup2(displayFd, 3);
        execve(path.c_str(), args.data(), envp.data());
        _exit(127);
    }

    // Runs argv on the private display until it succeeds, for at most 10 s.
    bool WaitFor(const std::vector<std::string>& argv) const {
        return WaitUntil(
            [&] {
                const pid_t pid = Spawn(argv, EnvWith(display_));
                int status = 0;
                return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            },
            10000, 50);
    }

    std::string display_;
    std::string error_;
    std::vector<pid_t> pids_;
};

}  // namespace qjtest

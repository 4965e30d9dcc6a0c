// An X server whose last client has gone resets itself, and refuses the connections
// made meanwhile. A program whose only connections are short-lived ones (the screen
// enumeration before the capture opens its own) must still get its capture connection.
#include "PrivateDesktop.h"
#include "X11Display.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Each close of the only connection starts a reset; a connection made at once lands in
// it about one time in eight (the reset itself takes a few hundred ms on a busy machine).
constexpr int kRounds = 30;

TEST(X11DisplayOpen, ConnectsAlsoWhileTheServerResetsAfterItsLastClientLeft) {
    qjtest::PrivateDesktop server;
    ASSERT_TRUE(server.StartBare(640, 480)) << server.error();
    server.Use();
    std::unique_ptr<qjx11::X11Display> display = qjx11::X11Display::Open();
    ASSERT_TRUE(display);
    for (int round = 0; round < kRounds; ++round) {
        display.reset();  // the server's last client: it resets now
        display = qjx11::X11Display::Open();
        ASSERT_TRUE(display) << "no connection in round " << round;
        const qjx11::PixelRect desktop = display->DesktopRect();
        EXPECT_EQ(desktop.width(), 640) << "round " << round;
    }
}

TEST(X11DisplayOpen, NoServerAtAllIsNoConnection) {
    setenv("DISPLAY", ":65000", 1);  // no socket of that number
    EXPECT_FALSE(qjx11::X11Display::Open());
}

// What a server killed outright leaves: its socket file, which refuses every connection,
// and its lock file naming a process that is gone. No reset to wait for.
class DeadServerLeftovers {
public:
    bool Make() {
        for (int number = 64000 + getpid() % 900; number < 65000; ++number) {
            socketPath_ = "/tmp/.X11-unix/X" + std::to_string(number);
            lockPath_ = "/tmp/.X" + std::to_string(number) + "-lock";
            if (access(socketPath_.c_str(), F_OK) == 0 || access(lockPath_.c_str(), F_OK) == 0) continue;
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath_.c_str());
            const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (fd >= 0) close(fd);  // never listened: connections are refused
            if (!bound) return false;
            made_ = true;
            const pid_t gone = fork();
            if (gone == 0) _exit(0);
            if (gone < 0 || waitpid(gone, nullptr, 0) != gone) return false;
            FILE* lock = std::fopen(lockPath_.c_str(), "w");
            if (!lock) return false;
            std::fprintf(lock, "%10d\n", static_cast<int>(gone));
            std::fclose(lock);
            display_ = ":" + std::to_string(number);
            return true;
        }
        return false;
    }
    ~DeadServerLeftovers() {
        if (!made_) return;
        unlink(socketPath_.c_str());
        unlink(lockPath_.c_str());
    }
    const std::string& display() const { return display_; }

private:
    std::string socketPath_, lockPath_, display_;
    bool made_ = false;
};

TEST(X11DisplayOpen, ADeadServersLeftoversAreNoConnectionAndNoLongWait) {
    DeadServerLeftovers leftovers;
    ASSERT_TRUE(leftovers.Make());
    setenv("DISPLAY", leftovers.display().c_str(), 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(qjx11::X11Display::Open());
    // A resetting server is waited for up to 10 s; a dead one not at all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace

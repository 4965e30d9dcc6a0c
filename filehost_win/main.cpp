// filehost_win: serves the host's files to its viewers over HTTP. Started by the program
// with the pipe channel name as its only argument; ends when the channel closes.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "FileHostChannel.h"
#include "FileHostServer.h"
#include "FileTaskRegistry.h"

namespace {

// How long a viewer may fetch nothing of the files offered to it before they are taken
// back as not received: its program fetches each offer at once, one file after the
// other, and a broken transfer is tried again within seconds. QJ_TEST_FILE_IDLE_MS
// shortens it for tests.
constexpr std::chrono::milliseconds kIdleLimit{60000};

std::chrono::milliseconds IdleLimit() {
    const char* text = std::getenv("QJ_TEST_FILE_IDLE_MS");
    const long ms = text ? std::strtol(text, nullptr, 10) : 0;
    return ms > 0 ? std::chrono::milliseconds(ms) : kIdleLimit;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: filehost_win CHANNEL\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    FileTaskRegistry registry;
    FileHostChannel channel(&registry);
    if (!channel.Connect(argv[1], 10000)) {
        std::fprintf(stderr, "filehost: cannot connect to channel %s\n", argv[1]);
        return 1;
    }
    FileHostServer server(&registry, [&channel](const std::string& taskId, int percent) {
        channel.ReportProgress(taskId, percent);
    });
    if (!server.Start()) {
        std::fprintf(stderr, "filehost: HTTP server cannot start\n");
        return 1;
    }
    std::fprintf(stderr, "filehost: serving on port %u\n", unsigned(server.Port()));
    channel.ReportPort(server.Port());
    channel.Run(IdleLimit());
    server.Stop();
    return 0;
}

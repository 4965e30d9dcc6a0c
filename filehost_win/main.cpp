// filehost_win: serves the host's files to its viewers over HTTP. Started by the program
// with the pipe channel name as its only argument; ends when the channel closes.
#include <signal.h>

#include <cstdio>

#include "FileHostChannel.h"
#include "FileHostServer.h"
#include "FileTaskRegistry.h"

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
    channel.Run();
    server.Stop();
    return 0;
}

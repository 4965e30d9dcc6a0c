// qj-viewer-probe: joins one share from the command line for tests and manual checks.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "ViewerProbe.h"
#include "ViewerProbeOptions.h"
#include "corelink.h"

namespace {

int g_terminatePipe[2] = {-1, -1};

void OnTerminateSignal(int) {
    const char byte = 1;
    const ssize_t written = write(g_terminatePipe[1], &byte, 1);
    (void)written;
}

}  // namespace

int main(int argc, char** argv) {
    // The libraries may print on standard output; the events keep it to themselves.
    const int protocolFd = dup(STDOUT_FILENO);
    FILE* protocol = protocolFd >= 0 ? fdopen(protocolFd, "w") : nullptr;
    if (!protocol || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::printf("{\"event\":\"error\",\"error\":\"cannot set up the output\"}\n");
        return 1;
    }
    fcntl(protocolFd, F_SETFD, FD_CLOEXEC);
    ViewerProbe app(argc, argv);
    ViewerProbeOptions options;
    QString error;
    if (!ViewerProbeOptions::Parse(app.arguments(), &options, &error)) {
        std::fprintf(protocol, "{\"event\":\"error\",\"error\":\"%s\"}\n", error.toUtf8().replace('"', '\'').constData());
        return 1;
    }
    if (pipe2(g_terminatePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(protocol, "{\"event\":\"error\",\"error\":\"cannot create the signal pipe\"}\n");
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    bg::InitBridge(argc, argv);
    app.Start(options, g_terminatePipe[0], protocol);
    const int code = app.exec();
    bg::UninitBridge();
    std::fclose(protocol);
    return code;
}

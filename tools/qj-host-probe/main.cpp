// qj-host-probe: hosts one session from the command line for tests and manual checks.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>

#include "HostProbe.h"
#include "ProbeOptions.h"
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
    // The libraries print their own state lines on standard output; the protocol keeps
    // the real output to itself and everything else goes to standard error.
    const int protocolFd = dup(STDOUT_FILENO);
    FILE* protocol = protocolFd >= 0 ? fdopen(protocolFd, "w") : nullptr;
    if (!protocol || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::printf("error=cannot set up the output\n");
        return 1;
    }
    fcntl(protocolFd, F_SETFD, FD_CLOEXEC);
    QCoreApplication app(argc, argv);
    ProbeOptions options;
    QString error;
    if (!ProbeOptions::Parse(app.arguments(), &options, &error)) {
        std::fprintf(protocol, "error=%s\n", error.toUtf8().constData());
        return 1;
    }
    if (pipe2(g_terminatePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(protocol, "error=cannot create the signal pipe\n");
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A viewer or test that closes our output must not kill the session mid-way.
    signal(SIGPIPE, SIG_IGN);

    bg::InitBridge(argc, argv);
    int code = 0;
    {
        HostProbe probe(options, g_terminatePipe[0], protocol);
        probe.Start();
        code = app.exec();
    }
    bg::UninitBridge();
    std::fclose(protocol);
    return code;
}

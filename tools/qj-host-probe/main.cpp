// qj-host-probe: hosts one session from the command line for tests and manual checks.
#include <QCoreApplication>

#include <cstdio>

#include "DescriptorLimit.h"
#include "HostProbe.h"
#include "OpenSslExit.h"
#include "ProbeOptions.h"
#include "ProbeProcess.h"
#include "corelink.h"

int main(int argc, char** argv) {
    // As the program does at its start.
    OpenSslExit::LeaveCleanUpOut();
    DescriptorLimit::RaiseSoftToHard();
    // Events go to the stream this returns; when there is none, stdout is the only place left to
    // report the error.
    FILE* protocol = qjprobe::TakeProtocolOutput();
    if (!protocol) {
        std::printf("error=cannot set up the output\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    ProbeOptions options;
    QString error;
    if (!ProbeOptions::Parse(app.arguments(), &options, &error)) {
        std::fprintf(protocol, "error=%s\n", error.toUtf8().constData());
        return 1;
    }
    // The probe watches this descriptor and finishes when it becomes readable.
    const int terminateFd = qjprobe::InstallTerminationPipe();
    if (terminateFd < 0) {
        std::fprintf(protocol, "error=cannot create the signal pipe\n");
        return 1;
    }

    bg::InitBridge(argc, argv);
    int code = 0;
    {
        // The probe lives in its own scope so that it is destroyed before UninitBridge runs and
        // before the protocol stream is closed.
        HostProbe probe(options, terminateFd, protocol);
        probe.Start();
        code = app.exec();
    }
    bg::UninitBridge();
    std::fclose(protocol);
    return code;
}

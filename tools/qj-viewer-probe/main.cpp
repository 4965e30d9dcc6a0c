// qj-viewer-probe: joins one share from the command line for tests and manual checks.
#include <cstdio>

#include "OpenSslExit.h"
#include "ProbeProcess.h"
#include "ViewerProbe.h"
#include "ViewerProbeOptions.h"
#include "corelink.h"

int main(int argc, char** argv) {
    // As the program does at its start.
    OpenSslExit::LeaveCleanUpOut();
    FILE* protocol = qjprobe::TakeProtocolOutput();
    if (!protocol) {
        std::printf("{\"event\":\"error\",\"error\":\"cannot set up the output\"}\n");
        return 1;
    }
    ViewerProbe app(argc, argv);
    ViewerProbeOptions options;
    QString error;
    if (!ViewerProbeOptions::Parse(app.arguments(), &options, &error)) {
        std::fprintf(protocol, "{\"event\":\"error\",\"error\":\"%s\"}\n", error.toUtf8().replace('"', '\'').constData());
        return 1;
    }
    const int terminateFd = qjprobe::InstallTerminationPipe();
    if (terminateFd < 0) {
        std::fprintf(protocol, "{\"event\":\"error\",\"error\":\"cannot create the signal pipe\"}\n");
        return 1;
    }

    bg::InitBridge(argc, argv);
    app.Start(options, terminateFd, protocol);
    const int code = app.exec();
    bg::UninitBridge();
    std::fclose(protocol);
    return code;
}

// The viewer probe's command line:
//   qj-viewer-probe --host IP --port N --name NAME --seconds S [--save-dir DIR]
//                   [--answer TEXT] [--dump-frame PATH] [--connect-timeout MS] [--timecode]
//                   [--cold] [--flashes] [--client-id ID]
#pragma once

#include <QString>
#include <QStringList>

struct ViewerProbeOptions {
    QString host;
    int port = 0;
    QString name;
    double seconds = 0;
    QString saveDir;
    QString answer;
    bool answerSet = false;
    QString dumpFrame;
    int connectTimeoutMs = 10000;
    bool timecode = false;
    // Join at once, without first preparing the WebRTC stack as a running application has.
    bool cold = false;
    // Report each picture whose top quarter turns bright after dark ones (a flash on the
    // host's screen) as it is shown, for lip-sync figures.
    bool flashes = false;
    // The program's installation id it joins with, as the application keeps one; none
    // without it.
    QString clientId;

    // False with a message for an unknown option, a missing one or a bad value.
    static bool Parse(const QStringList& arguments, ViewerProbeOptions* out, QString* error);
};

// One request of the GUI thread to the host thread, run on the host thread's next
// serve turn. Types: 0 kick, 1 record start, 2 record stop, 3 send file, 4 cancel file,
// 5 question, 6 change source, 7 mirror reply, 8 let removed members back, 9 question end,
// 10 remove a network's members, 11 let a network's members back, 12 the new source
// streams (from the push stream's encode thread).
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

struct HostCommand {
    enum Type {
        kKick = 0,
        kRecordStart = 1,
        kRecordStop = 2,
        kSendFile = 3,
        kCancelFile = 4,
        kQuestion = 5,
        kChangeSource = 6,
        kMirrorReply = 7,
        kLetRemovedBack = 8,
        kQuestionEnd = 9,
        kKickNetwork = 10,
        kLetNetworkBack = 11,
        kSourceStreaming = 12,
    };

    int type = -1;
    QMap<QString, QVariant> args;
};

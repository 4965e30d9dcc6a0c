#pragma once

#include <QtGlobal>

// Where the primary stands with one client connection.
struct LocalConnectionState {
    enum Stage : quint8 { HelloHeader = 0, HelloBody = 1, Connected = 2 };

    quint64 msgLen = 0;
    quint32 instanceId = 0;
    quint8 stage = HelloHeader;
};

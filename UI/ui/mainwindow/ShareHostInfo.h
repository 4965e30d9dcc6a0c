// One share found on the local network, as the home page lists it.
#pragma once

#include <QString>
#include <QtGlobal>

struct ShareHostInfo {
    QString ip;        // dotted IPv4
    quint16 port = 0;  // the host's WebSocket port
    QString name;      // the decoded share name; comes from anyone on the LAN, shown as plain text only
};

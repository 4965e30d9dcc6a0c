// One share found on the local network, as the home page lists it.
#pragma once

#include <QString>
#include <QtGlobal>

#include "PeerText.h"

struct ShareHostInfo {
    QString ip;        // dotted IPv4
    quint16 port = 0;  // the host's WebSocket port
    QString name;      // the decoded share name; comes from anyone on the LAN, shown as plain text only
    QString hostName;  // the host PC's name where known ("pc-3"), as plain as the name
    bool locked = false;

    // The PC's name in a DNS-SD host name: "pc-3.local." gives "pc-3".
    static QString PcName(QString dnsName)
    {
        if (dnsName.endsWith(QLatin1Char('.')))
            dnsName.chop(1);
        if (dnsName.endsWith(QLatin1String(".local"), Qt::CaseInsensitive))
            dnsName.chop(6);
        return PeerText::Bounded(dnsName, PeerText::kMaxNameChars);
    }
};

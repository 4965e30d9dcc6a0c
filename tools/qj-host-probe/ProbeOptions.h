// The probe's command line:
//   qj-host-probe [--name NAME] [--source desktop|screen:N|rect:X,Y,W,H|window:ID]
//                 [--audio 0-3] [--bitrate BPS] [--max-viewers N] [--record DIR]
#pragma once

#include <QString>
#include <QStringList>

#include "ShareSource.h"

struct ProbeOptions {
    QString name = QStringLiteral("qj-host-probe");
    ShareSource source;
    int audio = 0;
    int bitrateBps = 2000000;
    int maxViewers = 5;
    QString recordDir;

    // False with a message for an unknown option or a bad value.
    static bool Parse(const QStringList& arguments, ProbeOptions* out, QString* error);
    // "desktop", "screen:N", "rect:X,Y,W,H" or "window:ID" (decimal or 0x hexadecimal).
    static bool ParseSource(const QString& text, ShareSource* out);
};

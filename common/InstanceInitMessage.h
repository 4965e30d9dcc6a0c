#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The hello a client sends first on its connection to the primary:
// a 64-bit body length, then the body (block name, kind, instance number,
// checksum), all written with QDataStream version 17 (big-endian).
struct InstanceInitMessage {
    enum Kind : quint8 { NewInstance = 1, SecondaryInstance = 2, Reconnect = 3 };

    // A real hello is ~60 bytes; anything far larger is not a hello and must
    // not make the primary buffer a peer's bytes without end.
    static constexpr quint64 kMaxBodyLength = 4096;
    static constexpr int kHeaderLength = 8;

    QByteArray blockName;
    quint8 kind = 0;
    quint32 instanceNumber = 0;
    quint16 checksum = 0;

    // Header and body, ready to write.
    static QByteArray Build(const QString& blockName, quint8 kind, quint32 instanceNumber);
    // Decodes a body; true only when it is well formed, names expectedBlock
    // and carries the right checksum.
    static bool Parse(const QByteArray& body, const QString& expectedBlock, InstanceInitMessage& out);
};

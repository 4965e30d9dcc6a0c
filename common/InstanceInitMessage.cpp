/*
 * Frames the hello a later instance sends the primary. Build writes the name, kind, number and a
 * checksum, behind an 8-byte length. Parse checks a body whose header has already been removed.
 */
#include "InstanceInitMessage.h"

#include <QDataStream>
#include <QIODevice>

QByteArray InstanceInitMessage::Build(const QString& blockName, quint8 kind, quint32 instanceNumber)
{
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_6);
        out << blockName.toLatin1() << kind << instanceNumber;
        // The checksum covers only the bytes before it, and Parse recomputes it over the body less
        // its last 2 bytes.
        out << qChecksum(body.constData(), static_cast<uint>(body.size()));
    }
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_6);
        // The quint64 takes kHeaderLength bytes. A 44-character name gives a 55-byte body
        // (4+44+1+4+2).
        out << static_cast<quint64>(body.size());
    }
    message.append(body);
    return message;
}

bool InstanceInitMessage::Parse(const QByteArray& body, const QString& expectedBlock, InstanceInitMessage& out)
{
    if (body.size() < 2)
        return false;
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_5_6);
    in >> out.blockName >> out.kind >> out.instanceNumber >> out.checksum;
    if (in.status() != QDataStream::Ok)
        return false;
    const int nul = out.blockName.indexOf('\0');
    const QString name = QString::fromLatin1(nul >= 0 ? out.blockName.left(nul) : out.blockName);
    if (name != expectedBlock)
        return false;
    return out.checksum == qChecksum(body.constData(), static_cast<uint>(body.size() - 2));
}

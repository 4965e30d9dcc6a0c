#pragma once

#include <QByteArray>
#include <QString>

// Writes a downloaded picture to its fixed place in the shared temporary
// folder without ever writing through whatever already sits at that name:
// the bytes go to a fresh private file beside it, which then replaces the
// name in one step. A link planted at the name is replaced, never followed;
// a name held by another user's file makes the write fail.
class QrPictureFile {
public:
    static QString DefaultPath();
    static bool Write(const QString& path, const QByteArray& bytes);
};

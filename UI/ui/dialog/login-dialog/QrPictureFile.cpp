#include "QrPictureFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

QString QrPictureFile::DefaultPath()
{
    return QDir::tempPath() + QStringLiteral("/QJScreenShareAvatar.jpg");
}

bool QrPictureFile::Write(const QString& path, const QByteArray& bytes)
{
    // QTemporaryFile creates its file exclusively (never opening an existing
    // name) and private to this user.
    QTemporaryFile temp(QFileInfo(path).absolutePath() + QStringLiteral("/.qjqr-XXXXXX"));
    if (!temp.open())
        return false;
    if (temp.write(bytes) != bytes.size() || !temp.flush())
        return false;
    temp.close();
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(temp.fileName()).toStdString(),
                            QFile::encodeName(path).toStdString(), error);
    if (error)
        return false;
    temp.setAutoRemove(false);
    return true;
}

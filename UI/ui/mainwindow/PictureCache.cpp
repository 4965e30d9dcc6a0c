/*
 * Provides this user's own folder for downloaded pictures and a download that replaces a picture
 * in one step. PrivateFolder picks the platform's cache location, or ~/.cache when there is none,
 * and adds a program folder limited to its owner. Fetch writes into a hidden temporary file beside
 * the target, then renames it over the target, so the target is either left unchanged or fully
 * replaced.
 */
#include "PictureCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>

#include "QJNet.h"
#include "corelink.h"

namespace PictureCache {

QString PrivateFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.cache");
    folder += QStringLiteral("/QJScreenShare");
    // mkpath also succeeds when the folder already exists, so the permissions below are set again
    // on every call, even on a folder made earlier with looser ones.
    if (!QDir().mkpath(folder))
        return QString();
    // Only this user may put pictures here that the windows will show.
    if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return QString();
    return folder;
}

QString Fetch(const QString& url, const QString& target, qint64 maxBytes)
{
    const QFileInfo info(target);
    // The part file goes in the target's own folder because rename() works only within one file
    // system; the six X's become a unique suffix.
    QTemporaryFile part(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!part.open())
        return QString();
    // Closed so the downloader can write to it by path; the object still deletes the file when it
    // goes out of scope, which cleans up on every failing return below.
    part.close();
    const QByteArray partPath = QFile::encodeName(part.fileName());
    const QJ_Client::QJResponse response =
        QJ_Client::QJNet::downLoad(url.toUtf8().toStdString(), partPath.toStdString(), true, maxBytes, nullptr, nullptr);
    if (response.status != 200) {
        BridgeLog(bg::Logger::Error, "picture download failed: %d", response.status);
        return QString();
    }
    // rename() replaces an existing picture atomically; QFile::rename would refuse.
    if (::rename(partPath.constData(), QFile::encodeName(target).constData()) != 0) {
        BridgeLog(bg::Logger::Error, "downloaded picture could not be stored");
        return QString();
    }
    // The file now lives under the target's name, so the temporary object must not try to remove
    // it on destruction.
    part.setAutoRemove(false);
    return target;
}

}  // namespace PictureCache

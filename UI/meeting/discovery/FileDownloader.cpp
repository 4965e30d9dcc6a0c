#include "FileDownloader.h"

#include "corenet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {

// A name taken by anything, a dangling link included, is not free.
bool PathTaken(const QString& path) {
    QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Another program may take the chosen name between the check and the rename.
constexpr int kRenameAttempts = 3;

}  // namespace

FileDownloader::FileDownloader(const QString& url, const QString& fileName, const QString& saveFolder,
                               bool startNow)
    : url_(url), fileName_(fileName), saveFolder_(saveFolder) {
    if (startNow) start(QThread::InheritPriority);
}

FileDownloader::~FileDownloader() {
    stop_ = true;
    wait();
}

QString FileDownloader::SafeFileName(const QString& offered) {
    QString name = offered;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    QString clean;
    clean.reserve(name.size());
    for (QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) continue;
        clean.append(c);
    }
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")) {
        return QStringLiteral("download");
    }
    return clean;
}

QString FileDownloader::UniqueTargetPath(const QString& folder, const QString& fileName) {
    const QString sep = QDir::separator();
    QString target = folder + sep + fileName;
    const QFileInfo info(fileName);
    const QString base = info.baseName();
    const QString suffix = info.suffix();
    for (int n = 1; PathTaken(target); ++n) {
        target = folder + sep + base + QStringLiteral("(%1).").arg(n) + suffix;
    }
    return target;
}

void FileDownloader::run() {
    const QString sep = QDir::separator();
    const QString uuid = QUuid::createUuid().toString();
    const QString tempPath = saveFolder_ + sep + uuid.mid(1, uuid.size() - 2);
    const QString name = SafeFileName(fileName_);
    QString target = UniqueTargetPath(saveFolder_, name);

    QJ_Client::QJResponse response =
        QJ_Client::QJNet::downLoad(url_.toUtf8().toStdString(), tempPath.toUtf8().toStdString(), true, 0,
                                   &FileDownloader::OnProgress, this);
    if (response.status != 200) {
        QFile::remove(tempPath);
        emit DownloadProgress(-1);
        return;
    }
    // A rename never replaces a file: one that took the name meanwhile is kept, and the
    // next free name is tried.
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        if (QFile::rename(tempPath, target)) {
            emit DownloadProgress(100);
            return;
        }
        target = UniqueTargetPath(saveFolder_, name);
    }
    QFile::remove(tempPath);
    emit DownloadProgress(-1);
}

int FileDownloader::OnProgress(void* user, double fraction) {
    auto* self = static_cast<FileDownloader*>(user);
    const int progress = static_cast<int>(fraction * 100.0);
    if (progress > self->lastProgress_) {
        self->lastProgress_ = progress;
        emit self->DownloadProgress(progress);
    }
    return self->stop_ ? -1 : 0;
}

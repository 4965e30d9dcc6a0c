#include "FileDownloader.h"

#include "FileNames.h"
#include "NewFile.h"
#include "PeerText.h"
#include "corenet.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QUuid>

#include <unistd.h>

#include <algorithm>
#include <cstring>

FileDownloader::FileDownloader(const QString& url, const QString& fileName, const QString& saveFolder,
                               bool startNow, const QString& sha256)
    : url_(url), savedName_(SafeFileName(fileName)), saveFolder_(saveFolder), sha256_(sha256.toLatin1().toLower()) {
    qRegisterMetaType<FileDownloader::Failure>("FileDownloader::Failure");
    if (startNow) start(QThread::InheritPriority);
}

FileDownloader::~FileDownloader() {
    requestInterruption();
    wait();
}

QString FileDownloader::SafeFileName(const QString& offered) {
    QString name = offered;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    QString clean;
    clean.reserve(name.size());
    // Controls (a terminal or a file list may act on them), line breaks, and marks and
    // overrides that make a name read as something else ("invoice\u202Efdp.exe" shows
    // as "invoiceexe.pdf"). All of them lie in the basic plane.
    for (QChar c : name) {
        if (!PeerText::IsHidden(c.unicode())) clean.append(c);
    }
    clean = clean.trimmed();
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")) {
        return QStringLiteral("download");
    }
    // The save folder is often the home folder, where a dot file is read by the next
    // shell or login (.bash_aliases, .xsessionrc) and is not shown to the user.
    for (int i = 0; i < clean.size() && clean[i] == QLatin1Char('.'); ++i) clean[i] = QLatin1Char('_');
    return QFile::decodeName(QByteArray::fromStdString(FileNames::Fit(QFile::encodeName(clean).toStdString())));
}

void FileDownloader::ClearLeftovers() const {
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-kLeftoverAgeSeconds);
    const QFileInfoList found =
        QDir(saveFolder_).entryInfoList({QString::fromLatin1(kPartPrefix) + '*' + QString::fromLatin1(kPartSuffix)},
                                        QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo& part : found) {
        // Only this account's own, never a link, and never one still being written.
        if (part.isSymLink() || part.ownerId() != ::getuid() || part.lastModified().toUTC() > before) continue;
        if (QFile::remove(part.filePath())) qInfo("removed %s, left by an interrupted transfer", qPrintable(part.fileName()));
    }
}

void FileDownloader::run() {
    ClearLeftovers();
    const QString tempPath = saveFolder_ + QDir::separator() + QString::fromLatin1(kPartPrefix) +
                             QUuid::createUuid().toString(QUuid::WithoutBraces) + QString::fromLatin1(kPartSuffix);
    const QString& name = savedName_;

    const QJ_Client::QJResponse response = Fetch(tempPath);
    if (response.status != 200) {
        QFile::remove(tempPath);
        if (response.status == QJ_Client::QJNet::kStatusNoSpace)
            Fail(NoSpace);
        else if (response.status == QJ_Client::QJNet::kStatusCannotWrite)
            Fail(CannotSave);
        else
            Fail(TransferFailed);
        return;
    }
    if (!Verified(tempPath)) {
        qWarning("received file %s does not match the offer's digest, not saved", qPrintable(name.left(300)));
        QFile::remove(tempPath);
        Fail(Unverified);
        return;
    }
    // The name is taken only now, by a move that never replaces: whatever took it meanwhile
    // (a file of the user's, a link another account planted) stays, and the next free
    // name is used.
    int error = 0;
    const std::string saved = NewFile::MoveToFreeName(QFile::encodeName(tempPath).toStdString(),
                                                      QFile::encodeName(saveFolder_).toStdString(),
                                                      QFile::encodeName(name).toStdString(), &error);
    if (!saved.empty()) {
        emit Saved(QFile::decodeName(QByteArray::fromStdString(saved)));
        emit DownloadProgress(100);
        return;
    }
    qWarning("received file not saved in %s: %s", qPrintable(saveFolder_), std::strerror(error));
    QFile::remove(tempPath);
    Fail(CannotSave);
}

bool FileDownloader::Verified(const QString& path) const {
    if (sha256_.isEmpty()) return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return hash.addData(&file) && hash.result().toHex() == sha256_;
}

bool FileDownloader::WorthRetrying(int status) {
    switch (status) {
    case 18:   // the body ended early
    case 28:   // stalled
    case 52:   // closed without an answer: refused as it was accepted
    case 55:   // sending failed
    case 56:   // receiving failed: the connection broke
    case 429:  // too many requests
    case 502:
    case 503:  // busy: this file is already fetched twice at once
    case 504:
        return true;
    default:
        return false;
    }
}

QJ_Client::QJResponse FileDownloader::Fetch(const QString& tempPath) {
    // The host's file server hands out its own files: from nowhere else, as they are
    // stored, and never so many bytes that the user's disk is left full.
    QJ_Client::QJNet::DownloadRules rules;
    rules.followRedirects = false;
    rules.identityOnly = true;
    rules.keepFreeBytes = kKeepFreeBytes;
    // A class behind one address fetches at once from a server that bounds what each
    // network holds, and a classroom's WiFi drops connections: a refused or broken
    // transfer is tried again after a pause that grows, from where it stopped.
    int attemptsWithoutProgress = 0;
    int pauseMs = kFirstRetryPauseMs;
    QJ_Client::QJResponse response;
    for (;;) {
        const qint64 before = QFileInfo(tempPath).size();
        rules.resumeFrom = before;
        response = QJ_Client::QJNet::downLoad(url_.toUtf8().toStdString(), tempPath.toUtf8().toStdString(), false, 0,
                                              &FileDownloader::OnProgress, this, nullptr, rules);
        if (response.status == 200 || !WorthRetrying(response.status) || isInterruptionRequested()) break;
        if (QFileInfo(tempPath).size() > before) {
            attemptsWithoutProgress = 0;
            pauseMs = kFirstRetryPauseMs;
        } else if (++attemptsWithoutProgress >= kAttemptsWithoutProgress) {
            break;
        }
        qInfo() << "FileDownloader: transfer ended with" << response.status << "at" << QFileInfo(tempPath).size()
                << "bytes, trying again in" << pauseMs << "ms";
        QElapsedTimer paused;
        paused.start();
        while (paused.elapsed() < pauseMs && !isInterruptionRequested()) msleep(20);
        if (isInterruptionRequested()) break;
        pauseMs = std::min(2 * pauseMs, kLongestRetryPauseMs);
    }
    return response;
}

void FileDownloader::Fail(Failure failure) {
    emit Failed(failure);
    emit DownloadProgress(-1);
}

int FileDownloader::OnProgress(void* user, double fraction) {
    auto* self = static_cast<FileDownloader*>(user);
    // 100 means the file is in place, which only run() can tell; 99 that every byte has
    // come (from then on the file is kept), so a part still missing shows 98 at most.
    const int progress = fraction >= 1.0 ? 99 : std::min(98, static_cast<int>(fraction * 100.0));
    if (progress > self->lastProgress_) {
        self->lastProgress_ = progress;
        emit self->DownloadProgress(progress);
    }
    // Once every byte has come the file is kept even if the downloader goes meanwhile.
    return self->isInterruptionRequested() && fraction < 1.0 ? -1 : 0;
}

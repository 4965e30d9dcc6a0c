#include "FileDownloader.h"

#include "FileNames.h"
#include "NewFile.h"
#include "corenet.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cstring>

namespace {

// C0, DEL and C1: nothing a file name needs, and a terminal or a file list may act on them.
bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Marks, embeddings, overrides and isolates: they make a name read as something else
// ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf").
bool IsBidiFormatting(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

FileDownloader::FileDownloader(const QString& url, const QString& fileName, const QString& saveFolder,
                               bool startNow)
    : url_(url), fileName_(fileName), saveFolder_(saveFolder) {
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
    for (QChar c : name) {
        if (IsControl(c.unicode()) || IsBidiFormatting(c.unicode())) continue;
        clean.append(c);
    }
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")) {
        return QStringLiteral("download");
    }
    // The save folder is often the home folder, where a dot file is read by the next
    // shell or login (.bash_aliases, .xsessionrc) and is not shown to the user.
    for (int i = 0; i < clean.size() && clean[i] == QLatin1Char('.'); ++i) clean[i] = QLatin1Char('_');
    return QFile::decodeName(QByteArray::fromStdString(FileNames::Fit(QFile::encodeName(clean).toStdString())));
}

void FileDownloader::run() {
    const QString tempPath = saveFolder_ + QDir::separator() + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString name = SafeFileName(fileName_);

    // The host's file server hands out its own files: from nowhere else, as they are
    // stored, and never so many bytes that the user's disk is left full.
    QJ_Client::QJNet::DownloadRules rules;
    rules.followRedirects = false;
    rules.identityOnly = true;
    rules.keepFreeBytes = kKeepFreeBytes;
    const QJ_Client::QJResponse response =
        QJ_Client::QJNet::downLoad(url_.toUtf8().toStdString(), tempPath.toUtf8().toStdString(), true, 0,
                                   &FileDownloader::OnProgress, this, nullptr, rules);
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

void FileDownloader::Fail(Failure failure) {
    emit Failed(failure);
    emit DownloadProgress(-1);
}

int FileDownloader::OnProgress(void* user, double fraction) {
    auto* self = static_cast<FileDownloader*>(user);
    // 100 means the file is in place, which only run() can tell.
    const int progress = std::min(99, static_cast<int>(fraction * 100.0));
    if (progress > self->lastProgress_) {
        self->lastProgress_ = progress;
        emit self->DownloadProgress(progress);
    }
    // Once every byte has come the file is kept even if the downloader goes meanwhile.
    return self->isInterruptionRequested() && fraction < 1.0 ? -1 : 0;
}

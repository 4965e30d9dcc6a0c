// Fetches one file offered by a host into the save folder on a thread of its own: first
// under a temporary name, then under the offered name made unique in that folder.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>

class FileDownloader final : public QThread {
    Q_OBJECT

public:
    // Starts the download at once unless startNow is false. saveFolder is the user's save
    // folder. A caller that must see every progress value connects first and then calls
    // start(): a short transfer can end before a connection made after construction.
    FileDownloader(const QString& url, const QString& fileName, const QString& saveFolder, bool startNow = true);
    // Aborts a running transfer and waits until the thread has ended.
    ~FileDownloader() override;

    // The offered name reduced to one plain name inside a folder: any folder parts, either
    // kind of separator and control characters are dropped; "", "." and ".." become "download".
    static QString SafeFileName(const QString& offered);
    // folder/fileName, or the first folder/base(n).suffix (n = 1, 2, ...) that names nothing yet.
    static QString UniqueTargetPath(const QString& folder, const QString& fileName);

signals:
    // 1 to 100 while the transfer advances, 100 once more when the file is in place, -1 on failure.
    void DownloadProgress(int progress);

protected:
    void run() override;

private:
    static int OnProgress(void* user, double fraction);

    QString url_;
    QString fileName_;
    QString saveFolder_;
    std::atomic<bool> stop_{false};
    int lastProgress_ = 0;
};

// Fetches one file offered by a host into the save folder on a thread of its own: first
// under a temporary name, then moved to the offered name, or to the next free one
// "name(1).ext" when it is taken - never replacing anything, link or file, that stands
// there (the save folder may be shared with other accounts).
#pragma once

#include <QString>
#include <QThread>

#include <cstdint>

#include "QJResponse.h"

class FileDownloader final : public QThread {
    Q_OBJECT

public:
    // Why a download failed.
    enum Failure {
        TransferFailed,  // the host's server did not deliver the file (or sent it in a form not taken)
        NoSpace,         // the save folder's disk would be left too full
        CannotSave,      // the save folder did not take the file
        Unverified,      // every byte came, but they were not the offered file's (its digest)
    };
    Q_ENUM(Failure)

    // What a download leaves free on the save folder's disk at the least.
    static constexpr int64_t kKeepFreeBytes = 256LL * 1024 * 1024;
    // A transfer that was refused or broke off is tried again, from where it stopped,
    // after a pause that doubles from the first to the longest; it fails once this many
    // tries in a row brought no byte.
    static constexpr int kFirstRetryPauseMs = 250;
    static constexpr int kLongestRetryPauseMs = 4000;
    static constexpr int kAttemptsWithoutProgress = 6;

    // Starts the download at once unless startNow is false. saveFolder is the user's save
    // folder. A caller that must see every progress value connects first and then calls
    // start(): a short transfer can end before a connection made after construction.
    // sha256: the offered file's digest (64 hex digits); when given, the whole file is
    // checked against it before it takes its name, and bytes that differ are deleted
    // (Unverified). The file is fetched over plain HTTP from whoever holds the host's
    // address; the digest came over the share's own channel.
    FileDownloader(const QString& url, const QString& fileName, const QString& saveFolder, bool startNow = true,
                   const QString& sha256 = QString());
    // Aborts a transfer still under way and waits until the thread has ended. A file whose
    // bytes have all arrived is still put in place.
    ~FileDownloader() override;

    // The offered name reduced to one plain name inside a folder that nothing runs or
    // hides: any folder parts, either kind of separator, hidden characters (controls,
    // line breaks, bidirectional formatting; PeerText::IsHidden) and blanks at either end
    // are dropped; leading dots become "_"; "", "." and ".." become "download". A name
    // longer than a folder takes (255 bytes of UTF-8) is shortened on a character
    // boundary, its extension kept (FileNames::Fit), so that it is known to fit before
    // the download starts. This is the one place an offered name is cut: whoever hands a
    // name on hands it whole.
    static QString SafeFileName(const QString& offered);

    // A file being received is written under a hidden name of this shape and takes its
    // real name only when whole; what a killed program left is cleared by the next
    // transfer into the same folder once it has lain untouched this long.
    static constexpr char kPartPrefix[] = ".qj-receiving-";
    static constexpr char kPartSuffix[] = ".part";
    static constexpr int kLeftoverAgeSeconds = 3600;
    // The name the file is saved under unless that is taken: SafeFileName of the offer.
    const QString& SavedName() const { return savedName_; }

signals:
    // 1 to 98 while the transfer advances, 99 once every byte has come, 100 once the file
    // is in place under its final name, -1 on failure.
    void DownloadProgress(int progress);
    // Right before the final 100: where the file now is.
    void Saved(const QString& path);
    // Right before -1: why.
    void Failed(FileDownloader::Failure failure);

protected:
    void run() override;

private:
    static int OnProgress(void* user, double fraction);
    // Whether a transfer that ended with this status (HTTP, or libcurl's number) may
    // succeed when tried again.
    static bool WorthRetrying(int status);
    void ClearLeftovers() const;
    // Downloads into tempPath, trying again as above.
    QJ_Client::QJResponse Fetch(const QString& tempPath);
    void Fail(Failure failure);
    // Whether the file at path has the expected digest (always, when none was given).
    bool Verified(const QString& path) const;

    QString url_;
    const QString savedName_;
    QString saveFolder_;
    const QByteArray sha256_;
    int lastProgress_ = 0;
};

// Recording the hosted share to an MP4 file in the user's save folder, named by the
// time it began, with the session page's indicator and the notices of a recording
// saved, failed or cut short (its disk full, its folder removed), and of a disk that
// holds only minutes more. The host's thread records and, when the share ends under a
// recording, finishes the file before the session is over.
#pragma once

#include <QPointer>
#include <QString>

#include <optional>

#include "SessionFeature.h"

class MessageBoxDialog;

class SessionRecording : public SessionFeature {
    Q_OBJECT
public:
    using SessionFeature::SessionFeature;

    // A save folder's disk with less free space than this is full: a recording would
    // not get past its first seconds.
    static constexpr qint64 kLeastFreeBytes = 1024 * 1024;

    // A host that starts reports its recordings here.
    void OnHostMade(MeetingHost& host) override;

    // Starts a recording of the hosted share, once the save folder proved writable.
    void Start();
    void Stop();

private:
    void OnStarted();
    void OnCompleted();
    // The stopped recording's file is complete: the session page says where it is.
    void OnSaved(const QString& path);
    void OnInterrupted(const QString& path, qint64 savedMs);
    void OnFailed(const QString& error);
    void OnSpaceLow(qint64 secondsLeft);

    // The notice of a recording that failed, while it is shown.
    QPointer<MessageBoxDialog> failedNotice_;
    // What the host said of a running recording its file stopped, for the failure that
    // follows.
    struct Cut {
        QString path;
        qint64 savedMs = 0;
    };
    std::optional<Cut> cut_;
};

// Recording the hosted share to an MP4 file in the user's save folder, named by the
// time it began, with the session page's indicator and the notices of a recording
// saved, failed or cut short (its disk full, its folder removed), and of a disk that
// holds only minutes more. The host's thread records and, when the share ends under a
// recording, finishes the file before the session is over.
//
// The indicator says whether the file gets sound. A share without sound would record a
// silent file: the first such start of the program's run asks, with one click, for the
// microphone or the system's sound for the recording alone (closing the question keeps
// the recording silent); later starts take the same answer.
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

    // Starts a recording of the hosted share, once the save folder proved writable (and
    // the sound for a share without any was chosen).
    void Start();

    // The sound a recording of a share without any takes (the answer to the question:
    // 0 none, 1 the microphone, 2 the system's sound), -1 while not asked yet.
    int SoundForSilentShare() const { return silentShareSound_; }
    void Stop();

private:
    // Starts the recording at once with that sound for a share without any.
    void Begin(int sound);
    // Why the save folder takes no recording now; empty when it takes one.
    QString SaveFolderTrouble() const;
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
    int silentShareSound_ = -1;
    QPointer<MessageBoxDialog> soundQuestion_;
};

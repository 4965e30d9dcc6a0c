// Recording the hosted share to an MP4 file in the user's save folder, named by the
// time it began, with the session page's indicator and the notices of a recording
// saved or failed. The host's thread records and, when the share ends under a
// recording, finishes the file before the session is over.
#pragma once

#include <QPointer>
#include <QString>

#include "SessionFeature.h"

class MessageBoxDialog;

class SessionRecording : public SessionFeature {
    Q_OBJECT
public:
    using SessionFeature::SessionFeature;

    // A host that starts reports its recordings here.
    void WatchHost(MeetingHost& host);

    // Starts a recording of the hosted share, once the save folder proved writable.
    void Start();
    void Stop();

private:
    void OnStarted();
    void OnCompleted();
    // The stopped recording's file is complete: the session page says where it is.
    void OnSaved(const QString& path);
    void OnFailed(const QString& error);

    // The notice of a recording that failed, while it is shown.
    QPointer<MessageBoxDialog> failedNotice_;
};

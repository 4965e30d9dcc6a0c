// Files of a session: on a host, sending a chosen file to members with the progress
// of each transfer; on a viewer, taking the files the host offers, one dialog at a
// time, with the offers that arrive meanwhile waiting their turn.
#pragma once

#include <QPointer>
#include <QString>

#include <deque>
#include <utility>
#include <vector>

#include "MeetingUser.h"
#include "SessionFeature.h"

class QFileDialog;
class ReceiveFileProgressDialog;
class SendFileProgressDialog;

class FileTransfers : public SessionFeature {
    Q_OBJECT
public:
    // File offers that wait while a receive dialog is busy; later ones are dropped.
    static constexpr int kMaxQueuedFileOffers = 16;

    using SessionFeature::SessionFeature;

    // A host that starts reports its transfers' progress here.
    void WatchHost(MeetingHost& host);

    // The user's choice of a file to send, "" when none; the folder chosen from is
    // where the next choice starts.
    QString SelectFileToSend();
    // Runs the progress dialog until it is closed; transfers still running then are
    // cancelled at the host.
    void SendFileToUsers(const std::vector<MeetingUser>& users);
    // Viewer: the host offers a file (url, the name it gave).
    void ReceiveFile(const QString& url, const QString& fileName);

    // The session ends: the file chooser of a transfer to its members closes.
    void CloseChooser();
    // The session ends: the progress dialogs end their runs and waiting offers go.
    void EndTransfers();

private:
    void OnSendProgress(const QString& taskId, int percent);
    void RunNextQueuedOffer();

    QPointer<QFileDialog> fileDialog_;
    // Each of these lives while its modal run lasts; the run that made it deletes it.
    QPointer<SendFileProgressDialog> sendProgress_;
    QPointer<ReceiveFileProgressDialog> receiveProgress_;
    // File offers (url, name) waiting for the receive dialog, oldest first.
    std::deque<std::pair<QString, QString>> queuedFileOffers_;
};

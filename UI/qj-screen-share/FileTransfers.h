// Files of a session: on a host, sending chosen files to members with each transfer's
// progress and end per member in one window that stays until dismissed and can be
// shown again from the session page while files go out; on a viewer, taking the files
// the host offers, one after the other in one dialog, the offers that arrive meanwhile
// waiting their turn, and turning down (the host is told) those that find no room.
//
// The dialogs are the session's (SessionDialogs): they run no loop of their own and
// go when the session ends.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "MeetingUser.h"
#include "SessionFeature.h"

class FileDownloader;
class QFileDialog;
class ReceiveFileProgressDialog;
class SendFileProgressDialog;

class FileTransfers : public SessionFeature {
    Q_OBJECT
public:
    // File offers that wait while a file is received; later ones are turned down.
    static constexpr int kMaxQueuedFileOffers = 16;

    explicit FileTransfers(const Context& context, QObject* parent = nullptr);
    ~FileTransfers() override;

    // A host that starts reports its transfers' progress and ends here.
    void OnHostMade(MeetingHost& host) override;
    // The file chooser of a transfer to the session's members closes, transfers under
    // way stop and waiting offers go (the dialogs went with the session's).
    void OnSessionEnding() override;

    // The user's choice of files to send (several at once), none when the chooser was
    // closed; the folder chosen from is where the next choice starts.
    QStringList SelectFilesToSend();
    // Offers the chosen files to each of users and shows their rows in the send window
    // (the one of the sends before, if it is still there).
    void SendFileToUsers(const std::vector<MeetingUser>& users);
    // Shows the send window again, while it exists.
    void ShowSendWindow();
    // Viewer: the host offers a file (url, the name it gave, the digest it named: kept only
    // when the fetched bytes match it, and the host is told when they do not). False when
    // it is turned down: a file is being received and kMaxQueuedFileOffers wait already.
    bool ReceiveFile(const QString& url, const QString& fileName, const QString& sha256 = QString());

private:
    // The send window, made when there is none.
    SendFileProgressDialog* SendWindow();
    // The session page's link to the send window shows while the window is hidden.
    void UpdateSendLink();
    void OnSendProgress(const QString& taskId, int percent);
    void OnSendEnded(const QString& taskId, int end);
    // Receives the offer in the receive dialog, made for it when none is open.
    struct Offer {
        QString url;
        QString fileName;
        QString sha256;
    };
    void StartReceiving(const Offer& offer);
    // The file being received is in place or failed: the next offer follows at once.
    void OnReceiveEnded(bool saved);
    void RunNextQueuedOffer();

    QPointer<QFileDialog> fileDialog_;
    QPointer<SendFileProgressDialog> sendProgress_;
    QPointer<ReceiveFileProgressDialog> receiveProgress_;
    // The transfer the receive dialog shows, while it runs and until the next replaces it.
    std::unique_ptr<FileDownloader> downloader_;
    bool receiving_ = false;
    // Of the receive dialog: files started in it, and how many of those failed.
    int filesInDialog_ = 0;
    int failedInDialog_ = 0;
    // File offers waiting for the receive dialog, oldest first.
    std::deque<Offer> queuedFileOffers_;
};

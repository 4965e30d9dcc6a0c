#include "FileTransfers.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QListView>
#include <QTimer>
#include <QUuid>

#include "FileDownloader.h"
#include "FileTaskRole.h"
#include "MeetingHost.h"
#include "MeetingViewer.h"
#include "MessageBoxDialog.h"
#include "ReceiveFileProgressDialog.h"
#include "SendFileProgressDialog.h"
#include "SessionDialogs.h"
#include "SettingDialogHost.h"
#include "SettingsUtil.h"
#include "ViewWidget.h"

namespace {

// Files one send offers each member: a member's program takes the offers that come
// while it receives up to its waiting list's length (FileTransfers::kMaxQueuedFileOffers).
constexpr int kMaxFilesPerSend = FileTransfers::kMaxQueuedFileOffers;

// Qt's file chooser, reached by typing a folder's path, keeps that folder selected as a
// row of the folder above it, out of sight; choosing files and "打开" then enters the
// folder once more and drops the choice. Only rows of the folder shown are chosen.
class FileChooser : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        auto* list = findChild<QListView*>(QStringLiteral("listView"));
        QItemSelectionModel* selection = list ? list->selectionModel() : nullptr;
        if (selection) {
            for (const QModelIndex& row : selection->selectedRows()) {
                if (row.parent() != list->rootIndex())
                    selection->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
            }
        }
        QFileDialog::accept();
    }
};

}  // namespace

FileTransfers::FileTransfers(const Context& context, QObject* parent) : SessionFeature(context, parent) {}

FileTransfers::~FileTransfers() = default;

void FileTransfers::OnHostMade(MeetingHost& host) {
    connect(&host, &MeetingHost::SendFileProgress, this, &FileTransfers::OnSendProgress);
    connect(&host, &MeetingHost::SendFileEnded, this, &FileTransfers::OnSendEnded);
}

QStringList FileTransfers::SelectFilesToSend() {
    if (!fileDialog_) {
        fileDialog_ = new FileChooser(Window());
        fileDialog_->setAcceptMode(QFileDialog::AcceptOpen);
        fileDialog_->setViewMode(QFileDialog::List);
        fileDialog_->setFileMode(QFileDialog::ExistingFiles);
        fileDialog_->setWindowTitle(tr("选择发送的文件"));
    }
    fileDialog_->setDirectory(StoredSettings().SendFolder(QDir::homePath()));
    QPointer<QFileDialog> dialog = fileDialog_;
    if (dialog->exec() != QDialog::Accepted || !dialog)
        return QStringList();
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty())
        return files;
    const QString chosenFolder = QFileInfo(files.first()).dir().path();
    StoredSettings().SetSendFolder(chosenFolder);
    return files;
}

void FileTransfers::SendFileToUsers(const std::vector<MeetingUser>& users) {
    if (users.empty() || !Host())
        return;
    QStringList paths = SelectFilesToSend();
    if (paths.isEmpty() || !Host())
        return;
    const bool tooMany = paths.size() > kMaxFilesPerSend;
    if (tooMany)
        paths = paths.mid(0, kMaxFilesPerSend);
    SendFileProgressDialog* dialog = SendWindow();
    for (const QString& path : paths) {
        const QString fileName = QFileInfo(path).fileName();
        for (const MeetingUser& user : users) {
            const QString taskId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            dialog->AddTask(taskId, QString::fromStdString(user.name), fileName);
            Host()->SendFile(user.id, taskId, path);
        }
    }
    ShowSendWindow();
    if (tooMany) {
        auto* notice = new MessageBoxDialog(dialog);
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->SetMessage(tr("一次最多发送 %1 个文件，只发送了前 %1 个").arg(kMaxFilesPerSend));
        notice->SetButtons(1, tr("确定"), QString());
        notice->open();
    }
}

SendFileProgressDialog* FileTransfers::SendWindow() {
    if (sendProgress_)
        return sendProgress_;
    auto* dialog = new SendFileProgressDialog(Window());
    sendProgress_ = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // Dismissed: a window whose every file has ended goes; one with files under way
        // stays, to be shown again from the session page's link.
        if (sendProgress_.data() == dialog && !dialog->IsSending()) {
            sendProgress_ = nullptr;
            dialog->deleteLater();
        }
        UpdateSendLink();
    });
    connect(dialog, &SendFileProgressDialog::Changed, this, &FileTransfers::UpdateSendLink);
    connect(dialog, &SendFileProgressDialog::StopRequested, this, [this, dialog] {
        for (const QString& taskId : dialog->GetUnfinishedTasks()) {
            if (Host())
                Host()->CancelFile(taskId);
            dialog->SetProgress(taskId, FileTaskCancelled);
        }
    });
    return dialog;
}

void FileTransfers::ShowSendWindow() {
    if (!sendProgress_)
        return;
    sendProgress_->show();
    sendProgress_->raise();
    sendProgress_->activateWindow();
    UpdateSendLink();
}

void FileTransfers::UpdateSendLink() {
    ViewWidget* page = Window() ? Window()->SessionPage() : nullptr;
    if (!page)
        return;
    // While the window is out of sight, what it holds is one click away.
    if (sendProgress_ && !sendProgress_->isVisible()) {
        const QString text = sendProgress_->IsSending() ? tr("文件发送中：%1").arg(sendProgress_->SummaryText())
                                                        : tr("文件发送：%1").arg(sendProgress_->SummaryText());
        page->SetSendLink(text, [this] { ShowSendWindow(); });
    } else {
        page->SetSendLink(QString(), nullptr);
    }
}

void FileTransfers::OnSendProgress(const QString& taskId, int percent) {
    if (sendProgress_)
        sendProgress_->SetProgress(taskId, percent);
}

void FileTransfers::OnSendEnded(const QString& taskId, int end) {
    if (!sendProgress_)
        return;
    sendProgress_->SetProgress(taskId, end == MeetingHost::kFileUnreadable    ? FileTaskFailed
                                       : end == MeetingHost::kFileQueueFull   ? FileTaskQueueFull
                                       : end == MeetingHost::kFileUnverified ? FileTaskUnverified
                                                                              : FileTaskNotReceived);
}

bool FileTransfers::ReceiveFile(const QString& url, const QString& fileName, const QString& sha256) {
    if (!Viewer())
        return true;
    if (receiving_) {
        // One file is received at a time; the offer follows in the same dialog as soon
        // as the one before has ended. One the queue cannot hold is turned down, and the
        // host is told.
        if (static_cast<int>(queuedFileOffers_.size()) >= kMaxQueuedFileOffers) {
            qWarning() << "file offer turned down, too many waiting:" << fileName.left(300);
            return false;
        }
        queuedFileOffers_.push_back({url, fileName, sha256});
        if (receiveProgress_)
            receiveProgress_->SetTotal(filesInDialog_ + static_cast<int>(queuedFileOffers_.size()));
        return true;
    }
    StartReceiving({url, fileName, sha256});
    return true;
}

void FileTransfers::StartReceiving(const Offer& offer) {
    const QString folder = Settings().SavePath();
    if (!receiveProgress_) {
        auto* dialog = new ReceiveFileProgressDialog(Window());
        receiveProgress_ = dialog;
        filesInDialog_ = 0;
        failedInDialog_ = 0;
        Dialogs().Open(dialog, [this](QDialog& finished, int) {
            if (receiveProgress_.data() == &finished)
                receiveProgress_ = nullptr;
            // Closed while a file comes: that file is turned down. The transfer stops on
            // the next turn (its thread is waited for), and what waits comes in a new dialog.
            QTimer::singleShot(0, this, [this] {
                if (receiveProgress_)
                    return;
                downloader_.reset();
                receiving_ = false;
                RunNextQueuedOffer();
            });
        });
    }
    // The one before has ended (its thread is over); it goes once this turn is done.
    if (downloader_)
        downloader_.release()->deleteLater();
    downloader_ = std::make_unique<FileDownloader>(offer.url, offer.fileName, folder, false, offer.sha256);
    ++filesInDialog_;
    receiveProgress_->StartFile(downloader_->SavedName(), folder, filesInDialog_,
                                filesInDialog_ + static_cast<int>(queuedFileOffers_.size()), failedInDialog_);
    ReceiveFileProgressDialog* dialog = receiveProgress_;
    auto saved = std::make_shared<bool>(false);
    connect(downloader_.get(), &FileDownloader::Saved, dialog, [dialog, saved](const QString& path) {
        *saved = true;
        dialog->SetSavedPath(path);
    });
    const QString url = offer.url;
    connect(downloader_.get(), &FileDownloader::Failed, dialog, [this, dialog, url](FileDownloader::Failure failure) {
        dialog->SetTrouble(failure == FileDownloader::NoSpace      ? ReceiveFileProgressDialog::Trouble::NoSpace
                           : failure == FileDownloader::CannotSave ? ReceiveFileProgressDialog::Trouble::CannotSave
                           : failure == FileDownloader::Unverified ? ReceiveFileProgressDialog::Trouble::Unverified
                                                                   : ReceiveFileProgressDialog::Trouble::None);
        if (failure == FileDownloader::Unverified && Viewer())
            Viewer()->ReportFileUnverified(url);
    });
    connect(downloader_.get(), &FileDownloader::DownloadProgress, dialog, &ReceiveFileProgressDialog::SetProgress);
    // Bound to the transfer: a transfer taken down before its end is reported never comes.
    connect(downloader_.get(), &QThread::finished, downloader_.get(), [this, saved] { OnReceiveEnded(*saved); });
    receiving_ = true;
    downloader_->start();
}

void FileTransfers::OnReceiveEnded(bool saved) {
    receiving_ = false;
    if (!saved)
        ++failedInDialog_;
    if (!receiveProgress_)
        return;
    if (!Viewer())
        queuedFileOffers_.clear();
    if (queuedFileOffers_.empty())
        return;  // the dialog shows how the last file ended until the member closes it
    const Offer offer = queuedFileOffers_.front();
    queuedFileOffers_.pop_front();
    StartReceiving(offer);
}

void FileTransfers::RunNextQueuedOffer() {
    if (!Viewer())
        queuedFileOffers_.clear();
    if (queuedFileOffers_.empty() || receiving_)
        return;
    const Offer offer = queuedFileOffers_.front();
    queuedFileOffers_.pop_front();
    StartReceiving(offer);
}

void FileTransfers::OnSessionEnding() {
    if (fileDialog_ && fileDialog_->isVisible())
        fileDialog_->reject();
    // The dialogs went with the session's; what they showed stops here.
    queuedFileOffers_.clear();
    downloader_.reset();
    receiving_ = false;
    // What went out was told while the session ran; its window goes with it.
    if (SendFileProgressDialog* sending = sendProgress_) {
        sendProgress_ = nullptr;
        sending->disconnect(this);
        sending->hide();
        sending->deleteLater();
    }
    UpdateSendLink();
    if (receiveProgress_)
        Dialogs().Withdraw(receiveProgress_);
}

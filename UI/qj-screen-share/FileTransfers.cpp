#include "FileTransfers.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

#include "FileDownloader.h"
#include "MeetingHost.h"
#include "ReceiveFileProgressDialog.h"
#include "SendFileProgressDialog.h"
#include "SettingDialogHost.h"
#include "SettingsUtil.h"
#include "corelink.h"

namespace {

// Settings key: the folder the last file sent was chosen from.
const char kSelectFolderKey[] = "select.file.dir";

bg::Settings* Store() { return CD ? CD->settings : nullptr; }

}  // namespace

void FileTransfers::WatchHost(MeetingHost& host) {
    connect(&host, &MeetingHost::SendFileProgress, this, &FileTransfers::OnSendProgress);
}

QString FileTransfers::SelectFileToSend() {
    if (!fileDialog_) {
        fileDialog_ = new QFileDialog(Window());
        fileDialog_->setAcceptMode(QFileDialog::AcceptOpen);
        fileDialog_->setViewMode(QFileDialog::List);
        fileDialog_->setFileMode(QFileDialog::ExistingFile);
        fileDialog_->setWindowTitle(tr("选择发送的文件"));
    }
    QString folder = SettingsGetString(Store(), kSelectFolderKey, QString(), false);
    if (folder.isEmpty()) {
        folder = QDir::homePath();
        SettingsSetString(Store(), kSelectFolderKey, folder);
    }
    fileDialog_->setDirectory(folder);
    QPointer<QFileDialog> dialog = fileDialog_;
    if (dialog->exec() != QDialog::Accepted || !dialog)
        return QString();
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty())
        return QString();
    const QString chosen = files.first();
    const QString chosenFolder = QFileInfo(chosen).dir().path();
    SettingsSetString(Store(), kSelectFolderKey, chosenFolder);
    qDebug() << kSelectFolderKey << chosenFolder;
    return chosen;
}

void FileTransfers::SendFileToUsers(const std::vector<MeetingUser>& users) {
    if (users.empty() || !Host())
        return;
    const QString path = SelectFileToSend();
    if (path.isEmpty() || !Host())
        return;
    auto* dialog = new SendFileProgressDialog(Window());
    sendProgress_ = dialog;
    for (const MeetingUser& user : users) {
        const QString taskId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        dialog->AddTask(taskId, QString::fromStdString(user.name));
        Host()->SendFile(user.id, taskId, path);
    }
    const int result = dialog->exec();
    if (result == 0 && Host()) {
        for (const QString& taskId : dialog->GetUnfinishedTasks())
            Host()->CancelFile(taskId);
    }
    if (sendProgress_ == dialog)
        sendProgress_ = nullptr;
    delete dialog;
}

void FileTransfers::OnSendProgress(const QString& taskId, int percent) {
    if (sendProgress_)
        sendProgress_->SetProgress(taskId, percent);
}

void FileTransfers::ReceiveFile(const QString& url, const QString& fileName) {
    if (!Viewer())
        return;
    if (receiveProgress_) {
        // One transfer is shown at a time; the offer waits for the current
        // dialog, which gives way at once when its transfer has ended.
        if (static_cast<int>(queuedFileOffers_.size()) < kMaxQueuedFileOffers)
            queuedFileOffers_.emplace_back(url, fileName);
        else
            qWarning() << "file offer dropped, too many waiting:" << fileName;
        if (receiveProgress_->IsFinished() || receiveProgress_->IsFailed())
            receiveProgress_->reject();
        return;
    }
    const QString folder = Settings().SavePath();
    auto* dialog = new ReceiveFileProgressDialog(Window());
    receiveProgress_ = dialog;
    dialog->SetFile(FileDownloader::SafeFileName(fileName), folder);
    auto downloader = std::make_unique<FileDownloader>(url, fileName, folder, false);
    connect(downloader.get(), &FileDownloader::Saved, dialog, &ReceiveFileProgressDialog::SetSavedPath);
    connect(downloader.get(), &FileDownloader::Failed, dialog, [dialog](FileDownloader::Failure failure) {
        dialog->SetTrouble(failure == FileDownloader::NoSpace      ? ReceiveFileProgressDialog::Trouble::NoSpace
                           : failure == FileDownloader::CannotSave ? ReceiveFileProgressDialog::Trouble::CannotSave
                                                                   : ReceiveFileProgressDialog::Trouble::None);
    });
    connect(downloader.get(), &FileDownloader::DownloadProgress, dialog, &ReceiveFileProgressDialog::SetProgress);
    downloader->start();
    dialog->exec();
    if (receiveProgress_ == dialog)
        receiveProgress_ = nullptr;
    delete dialog;
    downloader.reset();
    RunNextQueuedOffer();
}

void FileTransfers::RunNextQueuedOffer() {
    if (!Viewer())
        queuedFileOffers_.clear();
    if (queuedFileOffers_.empty())
        return;
    const std::pair<QString, QString> offer = queuedFileOffers_.front();
    queuedFileOffers_.pop_front();
    QTimer::singleShot(0, this, [this, offer] { ReceiveFile(offer.first, offer.second); });
}

void FileTransfers::CloseChooser() {
    if (fileDialog_ && fileDialog_->isVisible())
        fileDialog_->reject();
}

void FileTransfers::EndTransfers() {
    if (sendProgress_)
        sendProgress_->reject();
    if (receiveProgress_)
        receiveProgress_->reject();
    queuedFileOffers_.clear();
}

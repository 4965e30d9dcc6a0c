#include "SendFileProgressDialog.h"

#include <QScrollBar>
#include <QStandardItemModel>

#include <algorithm>

#include "DialogChrome.h"
#include "FileTaskRole.h"
#include "QssManager.h"
#include "TransferResources.h"
#include "UserListDelegate.h"
#include "ui_SendFileProgressDialog.h"

SendFileProgressDialog::SendFileProgressDialog(QWidget* parent)
    : QDialog(parent), ui_(new Ui::SendFileProgressDialog)
{
    TransferResources::Use();
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::NonModal);
    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/send-file-progress-dialog.css"));

    // Room for a state such as "失败：排队已满，未发送" beside member and file.
    setFixedSize(QSize(480, 340) * g_dpiScale);
    const int titleHeight = static_cast<int>(36 * g_dpiScale);
    ui_->widget_progress_title->setFixedHeight(titleHeight);
    DialogChrome::SetHeader(this, {ui_->pushButton_progress_close}, titleHeight);
    DialogChrome::MakeFrameless(this);
    // Closing only hides it; stopping is a choice of its own.
    ui_->pushButton_progress_close->setToolTip(tr("关闭窗口（发送继续进行）"));
    ui_->pushButton_done->setToolTip(tr("关闭窗口（发送继续进行）"));
    ui_->pushButton_stop->setToolTip(tr("不再发送尚未发送完的文件"));

    QListView* list = ui_->listView_progress;
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    model_ = new QStandardItemModel(list);
    list->setModel(model_);
    list->setItemDelegate(new UserListDelegate(list, model_, list));
    // The scroll bar is styled on its own so that its look survives the
    // view's transparent background.
    list->verticalScrollBar()->setStyleSheet(styleSheet());
    ShowSummary();
}

SendFileProgressDialog::~SendFileProgressDialog()
{
    delete ui_;
}

void SendFileProgressDialog::AddTask(const QString& taskId, const QString& userName, const QString& fileName)
{
    auto* item = new QStandardItem;
    item->setData(taskId, FileTaskIdRole);
    item->setData(userName, FileTaskUserNameRole);
    item->setData(fileName, FileTaskFileNameRole);
    item->setData(0, FileTaskProgressRole);
    item->setData(false, FileTaskStartedRole);
    item->setEditable(false);
    model_->appendRow(item);
    item->setData(QStringLiteral("%1\t%2\t%3").arg(userName, fileName, FileTaskStateText(item->index())),
                  Qt::DisplayRole);
    ShowSummary();
}

QStandardItem* SendFileProgressDialog::Task(const QString& taskId) const
{
    for (int row = 0; row < model_->rowCount(); ++row) {
        QStandardItem* item = model_->item(row, 0);
        if (item && item->data(FileTaskIdRole).toString() == taskId)
            return item;
    }
    return nullptr;
}

namespace {

bool Ended(const QStandardItem* item)
{
    const int progress = item->data(FileTaskProgressRole).toInt();
    return progress < 0 || progress >= 100;
}

}  // namespace

void SendFileProgressDialog::SetProgress(const QString& taskId, int progress)
{
    QStandardItem* task = Task(taskId);
    // An end is final: a late report of the transfer it ended changes nothing. Only the
    // member's word that what it got failed the digest turns "sent" into a failure.
    const bool unverifiedAfterSent =
        task && progress == FileTaskUnverified && task->data(FileTaskProgressRole).toInt() >= 100;
    if (!task || (Ended(task) && !unverifiedAfterSent))
        return;
    task->setData(progress < 0 ? progress : std::min(progress, 100), FileTaskProgressRole);
    if (progress > 0)
        task->setData(true, FileTaskStartedRole);
    const QString state = FileTaskStateText(task->index());
    task->setData(QStringLiteral("%1\t%2\t%3")
                      .arg(task->data(FileTaskUserNameRole).toString(),
                           task->data(FileTaskFileNameRole).toString(), state),
                  Qt::DisplayRole);
    task->setData(progress < 0 ? state : QString(), Qt::ToolTipRole);
    ShowSummary();
}

std::vector<QString> SendFileProgressDialog::GetUnfinishedTasks() const
{
    std::vector<QString> unfinished;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QStandardItem* item = model_->item(row, 0);
        if (item && !Ended(item))
            unfinished.push_back(item->data(FileTaskIdRole).toString());
    }
    return unfinished;
}

QString SendFileProgressDialog::SummaryText() const
{
    int sent = 0, unsent = 0;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QStandardItem* item = model_->item(row, 0);
        const int progress = item ? item->data(FileTaskProgressRole).toInt() : 0;
        sent += progress >= 100 ? 1 : 0;
        unsent += progress < 0 ? 1 : 0;
    }
    const QString text = tr("已发送 %1/%2").arg(sent).arg(model_->rowCount());
    return unsent > 0 ? tr("%1，%2 个未发送").arg(text).arg(unsent) : text;
}

void SendFileProgressDialog::ShowSummary()
{
    ui_->label_summary->setText(SummaryText());
    ui_->pushButton_stop->setVisible(IsSending());
    emit Changed();
}

void SendFileProgressDialog::on_pushButton_progress_close_clicked()
{
    reject();
}

void SendFileProgressDialog::on_pushButton_done_clicked()
{
    reject();
}

void SendFileProgressDialog::on_pushButton_stop_clicked()
{
    emit StopRequested();
}

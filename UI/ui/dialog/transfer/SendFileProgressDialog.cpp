#include "SendFileProgressDialog.h"

#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>

#include "DialogChrome.h"
#include "FileTaskRole.h"
#include "QssManager.h"
#include "TransferResources.h"
#include "UserListDelegate.h"
#include "ui_SendFileProgressDialog.h"

namespace {
const int kCloseAfterDoneMs = 2000;
}

const char* const SendFileProgressDialog::kDoneTimerName = "timer_send_done";

SendFileProgressDialog::SendFileProgressDialog(QWidget* parent)
    : QDialog(parent), ui_(new Ui::SendFileProgressDialog)
{
    TransferResources::Use();
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/send-file-progress-dialog.css"));

    setFixedSize(QSize(210, 230) * g_dpiScale);
    const int titleHeight = static_cast<int>(36 * g_dpiScale);
    ui_->widget_progress_title->setFixedHeight(titleHeight);
    DialogChrome::SetHeader(this, {ui_->pushButton_progress_close}, titleHeight);
    DialogChrome::MakeFrameless(this);

    QListView* list = ui_->listView_progress;
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    model_ = new QStandardItemModel(list);
    list->setModel(model_);
    list->setItemDelegate(new UserListDelegate(list, model_, list));
    // The scroll bar is styled on its own so that its look survives the
    // view's transparent background.
    list->verticalScrollBar()->setStyleSheet(styleSheet());
}

SendFileProgressDialog::~SendFileProgressDialog()
{
    delete ui_;
}

void SendFileProgressDialog::AddTask(const QString& taskId, const QString& userName)
{
    auto* item = new QStandardItem;
    item->setData(taskId, FileTaskIdRole);
    item->setData(userName, FileTaskUserNameRole);
    item->setData(0, FileTaskProgressRole);
    item->setEditable(false);
    model_->appendRow(item);
}

void SendFileProgressDialog::SetProgress(const QString& taskId, int progress)
{
    bool allDone = true;
    for (int row = 0; row < model_->rowCount(); ++row) {
        QStandardItem* item = model_->item(row, 0);
        if (!item)
            continue;
        if (item->data(FileTaskIdRole).toString() == taskId)
            item->setData(progress, FileTaskProgressRole);
        if (item->data(FileTaskProgressRole).toInt() != 100)
            allDone = false;
    }
    if (!allDone)
        return;

    // A child of the dialog, so a timer still pending when the caller
    // destroys the dialog goes with it.
    auto* timer = new QTimer(this);
    timer->setObjectName(QString::fromLatin1(kDoneTimerName));
    timer->setSingleShot(true);
    timer->setTimerType(Qt::CoarseTimer);
    connect(timer, &QTimer::timeout, this, &QDialog::accept);
    connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
    timer->start(kCloseAfterDoneMs);
}

std::vector<QString> SendFileProgressDialog::GetUnfinishedTasks() const
{
    std::vector<QString> unfinished;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QStandardItem* item = model_->item(row, 0);
        if (item && item->data(FileTaskProgressRole).toInt() != 100)
            unfinished.push_back(item->data(FileTaskIdRole).toString());
    }
    return unfinished;
}

void SendFileProgressDialog::on_pushButton_progress_close_clicked()
{
    reject();
}

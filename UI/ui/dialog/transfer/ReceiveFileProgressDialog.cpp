#include "ReceiveFileProgressDialog.h"

#include "DialogChrome.h"
#include "QssManager.h"
#include "TransferResources.h"
#include "ui_ReceiveFileProgressDialog.h"

namespace {
const int kWidth = 280;
const int kReceivingHeight = 156;
const int kEndedHeight = 196;
}

ReceiveFileProgressDialog::ReceiveFileProgressDialog(QWidget* parent)
    : QDialog(parent), ui_(new Ui::ReceiveFileProgressDialog)
{
    TransferResources::Use();
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/receive-file-progress-dialog.css"));

    ui_->progressBar->setRange(0, 100);
    ui_->progressBar->setTextVisible(false);
    ui_->label_progress->setText(QStringLiteral("%1%").arg(0));
    ui_->progressBar->setValue(0);
    ui_->label_finish->hide();
    ui_->widget_bottom->hide();

    setFixedSize(QSize(kWidth, kReceivingHeight) * g_dpiScale);
    const int titleHeight = static_cast<int>(36 * g_dpiScale);
    ui_->widget_recv_title->setFixedHeight(titleHeight);
    DialogChrome::SetHeader(this, {ui_->pushButton_recv_close}, titleHeight);
    DialogChrome::MakeFrameless(this);
}

ReceiveFileProgressDialog::~ReceiveFileProgressDialog()
{
    delete ui_;
}

void ReceiveFileProgressDialog::SetProgress(int progress)
{
    if (progress >= 0) {
        ui_->label_progress->setText(QStringLiteral("%1%").arg(progress));
        ui_->progressBar->setValue(progress);
        if (progress >= 100) {
            ui_->label_progress->setText(QStringLiteral("100%"));
            SetFinished(true);
        }
        return;
    }
    ui_->label_finish->setStyleSheet(QStringLiteral("color: red;"));
    ui_->label_finish->setText(tr("传输失败"));
    ui_->label_finish->show();
    ui_->widget_bottom->show();
    failed_ = true;
    setFixedHeight(static_cast<int>(kEndedHeight * g_dpiScale));
}

void ReceiveFileProgressDialog::SetFinished(bool finished)
{
    finished_ = finished;
    if (!finished) {
        ui_->label_finish->hide();
        ui_->widget_bottom->hide();
        return;
    }
    ui_->label_finish->setStyleSheet(QString());
    ui_->label_finish->show();
    ui_->label_progress->setText(QStringLiteral("100%"));
    ui_->progressBar->setValue(100);
    ui_->widget_bottom->show();
    setFixedHeight(static_cast<int>(kEndedHeight * g_dpiScale));
}

bool ReceiveFileProgressDialog::IsFailed() const
{
    return failed_;
}

void ReceiveFileProgressDialog::on_pushButton_recv_close_clicked()
{
    reject();
}

void ReceiveFileProgressDialog::on_pushButton_true_clicked()
{
    accept();
}

#include "ReceiveFileProgressDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QStyle>

#include <algorithm>

#include "DialogChrome.h"
#include "PeerText.h"
#include "QssManager.h"
#include "TransferResources.h"
#include "ui_ReceiveFileProgressDialog.h"

namespace {
const int kWidth = 280;
const int kReceivingHeight = 156;
const int kEndedHeight = 196;
// The line under the bar that says where the file went or why it did not.
const int kWhereHeight = 28;

// text in one line of label, its middle elided when it does not fit; the whole text
// stays in the tool tip.
void ShowElided(QLabel* label, const QString& text)
{
    label->setProperty("wholeText", text);
    const int width = label->contentsRect().width();
    // The file's name is the host's word: shown as it is spelt, never as markup.
    PeerText::SetLabel(label, width > 0 ? label->fontMetrics().elidedText(text, Qt::ElideMiddle, width) : text);
    label->setToolTip(label->text() == text ? QString() : PeerText::ToolTip(text));
}
}  // namespace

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
    ui_->label_where->hide();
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

void ReceiveFileProgressDialog::SetFile(const QString& fileName, const QString& folder)
{
    fileName_ = fileName;
    folder_ = QDir::toNativeSeparators(folder);
    UpdateTexts();
}

void ReceiveFileProgressDialog::StartFile(const QString& fileName, const QString& folder, int index, int total,
                                          int failedBefore)
{
    index_ = index;
    total_ = std::max(total, index);
    failedBefore_ = failedBefore;
    failed_ = false;
    saved_ = false;
    trouble_ = Trouble::None;
    ui_->progressBar->setValue(0);
    ui_->label_progress->setText(QStringLiteral("%1%").arg(0));
    ui_->label_finish->setStyleSheet(QString());
    ui_->label_finish->setText(tr("已完成"));
    fileName_ = fileName;
    folder_ = QDir::toNativeSeparators(folder);
    SetFinished(false);
    setFixedHeight(static_cast<int>(kReceivingHeight * g_dpiScale));
}

void ReceiveFileProgressDialog::SetTotal(int total)
{
    total_ = std::max(total, index_);
    UpdateTexts();
}

void ReceiveFileProgressDialog::SetSavedPath(const QString& path)
{
    const QFileInfo info(path);
    fileName_ = info.fileName();
    folder_ = QDir::toNativeSeparators(info.absolutePath());
    saved_ = true;
    UpdateTexts();
}

void ReceiveFileProgressDialog::SetTrouble(Trouble trouble)
{
    trouble_ = trouble;
    UpdateTexts();
}

QString ReceiveFileProgressDialog::FileText() const
{
    return ui_->label_text->property("wholeText").toString();
}

QString ReceiveFileProgressDialog::WhereText() const
{
    return ui_->label_where->isVisibleTo(this) ? ui_->label_where->property("wholeText").toString() : QString();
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
    UpdateTexts();
}

void ReceiveFileProgressDialog::SetFinished(bool finished)
{
    finished_ = finished;
    if (!finished) {
        ui_->label_finish->hide();
        ui_->widget_bottom->hide();
        UpdateTexts();
        return;
    }
    ui_->label_finish->setStyleSheet(QString());
    ui_->label_finish->show();
    ui_->label_progress->setText(QStringLiteral("100%"));
    ui_->progressBar->setValue(100);
    ui_->widget_bottom->show();
    UpdateTexts();
}

bool ReceiveFileProgressDialog::IsFailed() const
{
    return failed_;
}

void ReceiveFileProgressDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    UpdateTexts();
}

void ReceiveFileProgressDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    UpdateTexts();
}

void ReceiveFileProgressDialog::UpdateTexts()
{
    const QString what = total_ > 1 ? tr("接收文件（%1/%2）").arg(index_).arg(total_) : tr("接收文件");
    ShowElided(ui_->label_text, fileName_.isEmpty() ? what : tr("%1：%2").arg(what, fileName_));

    // The finished state names the folder only once the file is really there; a failure
    // says why when that is known.
    QString where;
    bool trouble = false;
    if (failed_ && trouble_ == Trouble::NoSpace) {
        where = tr("磁盘空间不足，文件未保存");
        trouble = true;
    } else if (failed_ && trouble_ == Trouble::Unverified) {
        where = tr("文件校验失败，未保存");
        trouble = true;
    } else if (failed_ && trouble_ == Trouble::CannotSave) {
        where = folder_.isEmpty() ? tr("无法保存文件") : tr("无法保存到：%1").arg(folder_);
        trouble = true;
    } else if (finished_ && !failed_ && saved_) {
        where = tr("已保存到：%1").arg(folder_);
    }
    // What went wrong with an earlier file of the dialog stays said at its end.
    if (failedBefore_ > 0 && (finished_ || failed_)) {
        const QString earlier = tr("另有 %1 个文件接收失败").arg(failedBefore_);
        where = where.isEmpty() ? earlier : tr("%1（%2）").arg(where, earlier);
        trouble = true;
    }
    if (ui_->label_where->property("trouble").toBool() != trouble) {
        ui_->label_where->setProperty("trouble", trouble);
        ui_->label_where->style()->unpolish(ui_->label_where);
        ui_->label_where->style()->polish(ui_->label_where);
    }
    ui_->label_where->setVisible(!where.isEmpty());
    if (!where.isEmpty())
        ShowElided(ui_->label_where, where);
    UpdateHeight();
}

void ReceiveFileProgressDialog::UpdateHeight()
{
    // Only an ended transfer changes the height; taking the end back hides its parts.
    if (!finished_ && !failed_)
        return;
    const int height = kEndedHeight + (ui_->label_where->isVisibleTo(this) ? kWhereHeight : 0);
    const int pixels = static_cast<int>(height * g_dpiScale);
    if (this->height() != pixels || minimumHeight() != pixels)
        setFixedHeight(pixels);
}

void ReceiveFileProgressDialog::on_pushButton_recv_close_clicked()
{
    reject();
}

void ReceiveFileProgressDialog::on_pushButton_true_clicked()
{
    accept();
}

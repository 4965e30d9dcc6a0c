#include "ShowHostInfoDialog.h"

#include <QLayout>

#include "DialogChrome.h"
#include "NoticeWindow.h"
#include "QssManager.h"
#include "ui_ShowHostInfoDialog.h"

namespace {
const int kShownMs = 5000;
// One line of address at design size, and what each further line adds.
const int kWidth = 140;
const int kHeight = 50;
const int kLineHeight = 20;
}

ShowHostInfoDialog::ShowHostInfoDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::ShowIPandHostnameDialog)
{
    DialogChrome::UseResources();
    ui_->setupUi(this);
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    setFixedSize(QSize(kWidth, kHeight) * g_dpiScale);
    ui_->label_ip->setTextFormat(Qt::PlainText);
    ui_->label_pc_name->setTextFormat(Qt::PlainText);
    ui_->label_text_pc->hide();
    ui_->label_pc_name->hide();

    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/show-host-info-dialog.css"));
    notice_ = new NoticeWindow(this, kShownMs);
}

ShowHostInfoDialog::~ShowHostInfoDialog()
{
    delete ui_;
}

void ShowHostInfoDialog::SetHostIP(QString address)
{
    SetHostInfo(QStringList{address}, QString());
}

void ShowHostInfoDialog::SetHostInfo(const QStringList& addresses, const QString& pcName)
{
    ui_->label_ip->setText(addresses.join(QLatin1Char('\n')));
    ui_->label_pc_name->setText(pcName);
    ui_->label_text_pc->setVisible(!pcName.isEmpty());
    ui_->label_pc_name->setVisible(!pcName.isEmpty());
    ensurePolished();
    const int lines = qMax(1, addresses.size()) + (pcName.isEmpty() ? 0 : 1);
    const int height = static_cast<int>((kHeight + (lines - 1) * kLineHeight) * g_dpiScale);
    const int needed = layout() ? layout()->totalMinimumSize().width() : 0;
    setFixedSize(qMax(static_cast<int>(kWidth * g_dpiScale), needed), height);
    if (isVisible())
        notice_->Popup();
}

void ShowHostInfoDialog::Popup()
{
    notice_->Popup();
}

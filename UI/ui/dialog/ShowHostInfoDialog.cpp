#include "ShowHostInfoDialog.h"

#include "DialogChrome.h"
#include "NoticeWindow.h"
#include "QssManager.h"
#include "ui_ShowHostInfoDialog.h"

namespace {
const int kShownMs = 5000;
}

ShowHostInfoDialog::ShowHostInfoDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::ShowIPandHostnameDialog)
{
    DialogChrome::UseResources();
    ui_->setupUi(this);
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    setFixedSize(QSize(140, 50) * g_dpiScale);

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
    ui_->label_ip->setText(address);
    if (isVisible())
        notice_->Popup();
}

void ShowHostInfoDialog::Popup()
{
    notice_->Popup();
}

#include "NoMemberDialog.h"

#include "DialogChrome.h"
#include "NoticeWindow.h"
#include "QssManager.h"
#include "ui_NoMemberDialog.h"

NoMemberDialog::NoMemberDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::NoMemberDialog)
{
    DialogChrome::UseResources();
    ui_->setupUi(this);
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);

    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/nomember.css"));

    setFixedSize(QSize(200, 85) * g_dpiScale);
    DialogChrome::SetHeader(this, 0);
    DialogChrome::MakeFrameless(this);
    notice_ = new NoticeWindow(this, NoticeWindow::kMinimumShownMs);
}

NoMemberDialog::~NoMemberDialog()
{
    delete ui_;
}

void NoMemberDialog::Popup()
{
    notice_->Popup();
}

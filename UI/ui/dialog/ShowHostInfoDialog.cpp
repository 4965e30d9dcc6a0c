#include "ShowHostInfoDialog.h"

#include <QTimerEvent>

#include "DialogChrome.h"
#include "QssManager.h"
#include "ui_ShowHostInfoDialog.h"

namespace {
const int kHideAfterMs = 5000;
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
}

ShowHostInfoDialog::~ShowHostInfoDialog()
{
    delete ui_;
}

void ShowHostInfoDialog::SetHostIP(QString address)
{
    ui_->label_ip->setText(address);
}

void ShowHostInfoDialog::Popup()
{
    if (hideTimerId_ != 0)
        killTimer(hideTimerId_);
    hideTimerId_ = startTimer(kHideAfterMs);
    show();
}

void ShowHostInfoDialog::timerEvent(QTimerEvent* event)
{
    if (hideTimerId_ == 0 || event->timerId() != hideTimerId_) {
        QDialog::timerEvent(event);
        return;
    }
    hide();
    killTimer(hideTimerId_);
    hideTimerId_ = 0;
}

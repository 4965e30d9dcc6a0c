#include "NoMemberDialog.h"

#include <QTimerEvent>

#include "DialogChrome.h"
#include "QssManager.h"
#include "ui_NoMemberDialog.h"

namespace {
const int kHideAfterMs = 2000;
}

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
}

NoMemberDialog::~NoMemberDialog()
{
    delete ui_;
}

void NoMemberDialog::Popup()
{
    if (hideTimerId_ != 0)
        killTimer(hideTimerId_);
    hideTimerId_ = startTimer(kHideAfterMs);
    show();
}

void NoMemberDialog::timerEvent(QTimerEvent* event)
{
    if (hideTimerId_ == 0 || event->timerId() != hideTimerId_)
        return;
    hide();
    killTimer(hideTimerId_);
    hideTimerId_ = 0;
}

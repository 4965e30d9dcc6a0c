#include "LockIpDialog.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "DialogChrome.h"
#include "NoticeWindow.h"
#include "QssManager.h"
#include "ui_LockIpDialog.h"

LockIpDialog::LockIpDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::LockIpDialog)
{
    DialogChrome::UseResources();
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/lock-ip-dialog.css"));

    setFixedSize(QSize(212, 85) * g_dpiScale);
    DialogChrome::SetHeader(this, height());
    DialogChrome::MakeFrameless(this);
    notice_ = new NoticeWindow(this, NoticeWindow::kMinimumShownMs);
}

LockIpDialog::~LockIpDialog()
{
    delete ui_;
}

void LockIpDialog::SetLocked(bool locked)
{
    const QString image = locked ? QStringLiteral(":/image/lockresult/lock.png")
                                 : QStringLiteral(":/image/lockresult/unlock.png");
    const QString text = locked ? tr("本次共享已锁定") : tr("本次共享已解锁");

    ui_->label_lock_img->setVisible(!image.isEmpty());
    ui_->label_lock_img->setStyleSheet(QStringLiteral("image:url(%1)").arg(image));
    ui_->label_lock_text->setText(text);

    // A toggle while the notice is up gives the new state its full time.
    if (isVisible())
        notice_->Popup();
}

void LockIpDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        reject();
    // Every other key is swallowed: the window has nothing to act on.
}

void LockIpDialog::mousePressEvent(QMouseEvent* /*event*/)
{
    reject();
}

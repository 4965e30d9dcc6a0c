#include "MessageBoxDialog.h"

#include <QLayout>

#include "DialogChrome.h"
#include "PeerText.h"
#include "QssManager.h"
#include "ui_MessageBoxDialog.h"

MessageBoxDialog::MessageBoxDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::MessageBoxDialog)
{
    DialogChrome::UseResources();
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/message-box-dialog.css"));

    // Only the height is fixed: a long message may widen the box.
    setFixedHeight(static_cast<int>(176 * g_dpiScale));
    setMinimumWidth(static_cast<int>(260 * g_dpiScale));
    const int titleHeight = static_cast<int>(36 * g_dpiScale);
    ui_->widget_message_box_title->setFixedHeight(titleHeight);

    DialogChrome::SetHeader(this, {ui_->pushButton_message_box_close}, titleHeight);
    DialogChrome::MakeFrameless(this);
}

MessageBoxDialog::~MessageBoxDialog()
{
    delete ui_;
}

void MessageBoxDialog::SetMessage(const QString& text)
{
    // Messages may carry a member's or a file's name: never read as markup.
    PeerText::SetLabel(ui_->label_msg, text);
    // The label never wraps: a line wider than the box widens it, with a margin at
    // either side, so that no line is cut. Measured with the style sheet's font.
    ensurePolished();
    const int needed = layout() ? layout()->totalMinimumSize().width() + static_cast<int>(2 * 16 * g_dpiScale) : 0;
    setMinimumWidth(qMax(static_cast<int>(260 * g_dpiScale), needed));
    if (width() < minimumWidth())
        resize(minimumWidth(), height());
}

void MessageBoxDialog::SetButtons(int count, const QString& okText, const QString& cancelText)
{
    switch (count) {
    case 0:
        ui_->pushButton_ok->hide();
        ui_->pushButton_cancel->hide();
        break;
    case 1:
        ui_->pushButton_ok->setText(okText);
        ui_->pushButton_ok->show();
        ui_->pushButton_cancel->hide();
        break;
    case 2:
        ui_->pushButton_ok->setText(okText);
        ui_->pushButton_ok->show();
        ui_->pushButton_cancel->setText(cancelText);
        ui_->pushButton_cancel->show();
        break;
    default:
        break;
    }
}

void MessageBoxDialog::on_pushButton_ok_clicked()
{
    done(MessageBoxOk);
}

void MessageBoxDialog::on_pushButton_cancel_clicked()
{
    done(MessageBoxCancel);
}

void MessageBoxDialog::on_pushButton_message_box_close_clicked()
{
    done(MessageBoxClosed);
}

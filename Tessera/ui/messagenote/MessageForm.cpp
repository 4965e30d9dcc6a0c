/*
 * Shows a message in a centred label, with a row of buttons chosen by the type: OK and Cancel for
 * Confirm, OK alone for Note, none for any other type. Each button or Escape stores a selection
 * and closes the dialog, and closeEvent reports the stored selection through sig_select. With
 * frameless support built in, the dialog gets a FramelessWidgetHelper for its title bar and frame.
 */
#include "MessageForm.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#ifdef QJ_HAVE_FRAMELESS
#include "FramelessWidgetHelper.h"
#endif

MessageForm::MessageForm(int type, QWidget* parent) : QDialog(parent), type_(type)
{
    // The frameless helper looks for this container by name and puts the
    // title bar above it.
    auto* container = new QWidget(this);
    container->setObjectName("top_childWidget");
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(container);

    auto* body = new QVBoxLayout(container);
    body->setSpacing(21);
    body->setContentsMargins(21, 21, 21, 21);

    label_ = new QLabel(container);
    label_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    body->addWidget(label_);

    // Cancel is added after OK, so it sits to OK's right; the stretches on both sides keep the
    // buttons centred.
    if (type_ == Confirm || type_ == Note) {
        auto* row = new QHBoxLayout;
        row->addStretch();
        auto* ok = new QPushButton(tr("确定", "OK"), container);
        ok->setObjectName("tsr_btn_ok");
        connect(ok, &QPushButton::clicked, this, [this] { Select(Accepted); });
        row->addWidget(ok);
        if (type_ == Confirm) {
            auto* cancel = new QPushButton(tr("取消", "Cancel"), container);
            cancel->setObjectName("tsr_btn_cancel");
            connect(cancel, &QPushButton::clicked, this, [this] { Select(Cancelled); });
            row->addWidget(cancel);
        }
        row->addStretch();
        body->addLayout(row);
    }

#ifdef QJ_HAVE_FRAMELESS
    // This must come after the layout and container exist: the helper's constructor looks them up
    // and places the title bar then.
    frameless_ = new FramelessWidgetHelper(this);
#endif
}

MessageForm::~MessageForm()
{
#ifdef QJ_HAVE_FRAMELESS
    delete frameless_;
#endif
}

void MessageForm::setText(const QString& text)
{
    label_->setText(text);
}

QString MessageForm::text() const
{
    return label_->text();
}

// The selection is stored before close() so that closeEvent emits it.
void MessageForm::Select(int selection)
{
    selection_ = selection;
    close();
}

void MessageForm::keyPressEvent(QKeyEvent* event)
{
    // The dialog's own Escape handling hides the window without a close
    // event, which would leave the caller without an answer: Escape closes
    // it as Cancel does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Select(Cancelled);
        return;
    }
    QDialog::keyPressEvent(event);
}

void MessageForm::closeEvent(QCloseEvent* event)
{
    // Every close, including one not made through Select, emits whatever selection was last
    // stored.
    emit sig_select(selection_);
    QDialog::closeEvent(event);
}

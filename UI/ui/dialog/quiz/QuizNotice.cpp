#include "QuizNotice.h"

#include "MessageBoxDialog.h"
#include "QssManager.h"

QuizNotice::~QuizNotice()
{
    delete box_.data();
}

void QuizNotice::Show(QWidget* parent, const QString& text)
{
    delete box_.data();
    auto* box = new MessageBoxDialog(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->SetMessage(text);
    box->SetButtons(1, MessageBoxDialog::tr("确定"), QString());
    box->setMinimumWidth(static_cast<int>(240 * g_dpiScale));
    box->setWindowModality(Qt::ApplicationModal);
    box_ = box;
    box->show();
}

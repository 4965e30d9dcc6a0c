#include "AnswerDialog.h"

#include "DialogChrome.h"
#include "QssManager.h"

AnswerDialog::AnswerDialog(QWidget* parent) : QDialog(parent)
{
}

QString AnswerDialog::GetAnswer() const
{
    return answer_;
}

void AnswerDialog::SubmitAnswer(const QString& missingMessage)
{
    if (!answer_.isEmpty()) {
        accept();
        return;
    }
    notice_.Show(parentWidget(), missingMessage);
}

void AnswerDialog::FinishConstruction(const QSize& designSize, QWidget* titleBar, QWidget* closeButton)
{
    setFixedSize(designSize * g_dpiScale);
    const int titleHeight = static_cast<int>(36 * g_dpiScale);
    titleBar->setFixedHeight(titleHeight);
    DialogChrome::SetHeader(this, {closeButton}, titleHeight);
    DialogChrome::MakeFrameless(this);
}

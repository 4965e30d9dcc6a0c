#include "AnswerCompletionDialog.h"

#include "QssManager.h"
#include "QuizResources.h"
#include "ui_AnswerCompletionDialog.h"

AnswerCompletionDialog::AnswerCompletionDialog(QWidget* parent)
    : AnswerDialog(parent), ui_(new Ui::AnswerCompletionDialog)
{
    QuizResources::Use();
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/answercompletiondialog.css"));

    FinishConstruction(QSize(330, 238), ui_->widget_answer_title, ui_->pushButton_answer_close);
}

AnswerCompletionDialog::~AnswerCompletionDialog()
{
    delete ui_;
}

void AnswerCompletionDialog::on_pushButton_submit_clicked()
{
    answer_ = ui_->textEdit_answer->toPlainText();
    SubmitAnswer(tr("请先输入答案"));
}

void AnswerCompletionDialog::on_pushButton_answer_close_clicked()
{
    reject();
}

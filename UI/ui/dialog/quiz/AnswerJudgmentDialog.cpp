#include "AnswerJudgmentDialog.h"

#include <QButtonGroup>

#include "QssManager.h"
#include "QuizResources.h"
#include "ui_AnswerJudgmentDialog.h"

AnswerJudgmentDialog::AnswerJudgmentDialog(QWidget* parent) : AnswerDialog(parent), ui_(new Ui::AnswerJudgmentDialog)
{
    QuizResources::Use();
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/answerjudgmentdialog.css"));

    ui_->pushButton_Right->setCheckable(true);
    ui_->pushButton_Wrong->setCheckable(true);
    auto* group = new QButtonGroup(this);
    group->addButton(ui_->pushButton_Right, 0);
    group->addButton(ui_->pushButton_Wrong, 1);

    FinishConstruction(QSize(340, 190), ui_->widget_answer_title, ui_->pushButton_answer_close);
}

AnswerJudgmentDialog::~AnswerJudgmentDialog()
{
    delete ui_;
}

void AnswerJudgmentDialog::on_pushButton_submit_clicked()
{
    if (ui_->pushButton_Right->isChecked())
        answer_ = QStringLiteral("正确");
    else if (ui_->pushButton_Wrong->isChecked())
        answer_ = QStringLiteral("错误");
    SubmitAnswer(tr("请选择一个选项"));
}

void AnswerJudgmentDialog::on_pushButton_answer_close_clicked()
{
    reject();
}

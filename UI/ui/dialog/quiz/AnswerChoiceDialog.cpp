#include "AnswerChoiceDialog.h"

#include <QButtonGroup>

#include "QssManager.h"
#include "QuizResources.h"
#include "ui_AnswerChoiceDialog.h"

AnswerChoiceDialog::AnswerChoiceDialog(QWidget* parent) : AnswerDialog(parent), ui_(new Ui::AnswerChoiceDialog)
{
    QuizResources::Use();
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/answerchoicedialog.css"));
    setWindowTitle(tr("请选择一个选项"));

    group_ = new QButtonGroup(this);
    QPushButton* const buttons[] = {ui_->pushButton_A, ui_->pushButton_B, ui_->pushButton_C, ui_->pushButton_D};
    int id = 0;
    for (QPushButton* button : buttons) {
        button->setCheckable(true);
        group_->addButton(button, id++);
    }

    FinishConstruction(QSize(330, 190), ui_->widget_answer_title, ui_->pushButton_answer_close);
}

AnswerChoiceDialog::~AnswerChoiceDialog()
{
    delete ui_;
}

void AnswerChoiceDialog::on_pushButton_submit_clicked()
{
    const int id = group_->checkedId();
    if (id >= 0 && id <= 3)
        answer_ = QString(QChar('A' + id));
    SubmitAnswer(tr("请选择一个选项"));
}

void AnswerChoiceDialog::on_pushButton_answer_close_clicked()
{
    reject();
}

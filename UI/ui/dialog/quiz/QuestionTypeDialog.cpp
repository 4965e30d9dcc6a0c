#include "QuestionTypeDialog.h"

#include <QButtonGroup>

#include "DialogChrome.h"
#include "QssManager.h"
#include "QuestionType.h"
#include "QuizResources.h"
#include "ui_QuestionTypeDialog.h"

QuestionTypeDialog::QuestionTypeDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::QuestionTypeDialog)
{
    QuizResources::Use();
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/question-type-dialog.css"));

    // The button ids are the question types; the result adds one so that no
    // mode can be mistaken for QDialog::Accepted.
    auto* group = new QButtonGroup(this);
    group->addButton(ui_->pushButton_true_or_false, QuestionTypeJudgment);
    group->addButton(ui_->pushButton_choice, QuestionTypeChoice);
    group->addButton(ui_->pushButton_completion, QuestionTypeCompletion);
    connect(group, &QButtonGroup::idClicked, this, &QuestionTypeDialog::OnQuestionSelected);

    setFixedSize(QSize(340, 184) * g_dpiScale);
    const int titleHeight = static_cast<int>(36 * g_dpiScale);
    ui_->widget_question_type_title->setFixedHeight(titleHeight);
    DialogChrome::SetHeader(this, {ui_->pushButton_question_type_close}, titleHeight);
    DialogChrome::MakeFrameless(this);
}

QuestionTypeDialog::~QuestionTypeDialog()
{
    delete ui_;
}

QString QuestionTypeDialog::GetTitle() const
{
    return ui_->lineEdit->text();
}

void QuestionTypeDialog::OnQuestionSelected(int id)
{
    if (!ui_->lineEdit->text().isEmpty()) {
        done(id + 1);
        return;
    }
    notice_.Show(parentWidget(), tr("问题不能为空"));
}

void QuestionTypeDialog::on_pushButton_question_type_close_clicked()
{
    reject();
}

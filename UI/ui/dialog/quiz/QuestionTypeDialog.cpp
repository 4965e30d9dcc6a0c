#include "QuestionTypeDialog.h"

#include <QButtonGroup>

#include "CensusAnswerDialog.h"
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

    setFixedSize(QSize(340, 218) * g_dpiScale);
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

QString QuestionTypeDialog::MarkedAnswer(int questionType, const QString& typed)
{
    QString answer = typed.trimmed();
    if (questionType == QuestionTypeChoice)
        answer = answer.toUpper();
    if (questionType == QuestionTypeJudgment) {
        if (answer == QStringLiteral("对") || answer == QStringLiteral("√"))
            answer = QStringLiteral("正确");
        else if (answer == QStringLiteral("错") || answer == QStringLiteral("×"))
            answer = QStringLiteral("错误");
    }
    return CensusAnswerDialog::IsValidAnswer(questionType, answer) ? answer : QString();
}

QString QuestionTypeDialog::GetAnswer() const
{
    return MarkedAnswer(chosenType_, ui_->lineEdit_answer->text());
}

void QuestionTypeDialog::OnQuestionSelected(int id)
{
    if (ui_->lineEdit->text().isEmpty()) {
        notice_.Show(parentWidget(), tr("问题不能为空"));
        return;
    }
    // A marked answer that no member could give would mark every member wrong.
    if (!ui_->lineEdit_answer->text().trimmed().isEmpty() && MarkedAnswer(id, ui_->lineEdit_answer->text()).isEmpty()) {
        notice_.Show(parentWidget(), id == QuestionTypeJudgment ? tr("判断题的答案是“正确”或“错误”")
                                                                : tr("选择题的答案是 A、B、C 或 D"));
        return;
    }
    chosenType_ = id;
    done(id + 1);
}

void QuestionTypeDialog::on_pushButton_question_type_close_clicked()
{
    reject();
}

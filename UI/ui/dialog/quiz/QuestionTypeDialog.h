#pragma once

#include <QDialog>

#include "QuizNotice.h"

namespace Ui {
class QuestionTypeDialog;
}

// The host's question set-up: the question (its title), the answer the teacher marks as
// right if any, and one of three answer modes.
// exec() returns the chosen QuestionType plus one (2 judgment, 3 choice,
// 4 completion), or 0 when the host closed the dialog; never 1.
class QuestionTypeDialog : public QDialog {
    Q_OBJECT
public:
    explicit QuestionTypeDialog(QWidget* parent = nullptr);
    ~QuestionTypeDialog() override;

    // The title exactly as typed (blanks kept).
    QString GetTitle() const;
    // The marked answer in the form the chosen mode's answers take ("正确", "B", the
    // text), blanks trimmed; empty when none was given.
    QString GetAnswer() const;
    // The marked answer as a question of that type takes it, empty when it takes no
    // such answer (an empty text is no answer either).
    static QString MarkedAnswer(int questionType, const QString& typed);

private slots:
    void OnQuestionSelected(int id);
    void on_pushButton_question_type_close_clicked();

private:
    Ui::QuestionTypeDialog* ui_;
    int chosenType_ = 0;
    QuizNotice notice_;
};

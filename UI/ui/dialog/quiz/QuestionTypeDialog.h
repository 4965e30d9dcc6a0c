#pragma once

#include <QDialog>

#include "QuizNotice.h"

namespace Ui {
class QuestionTypeDialog;
}

// The host's question set-up: a title and one of three answer modes.
// exec() returns the chosen QuestionType plus one (2 judgment, 3 choice,
// 4 completion), or 0 when the host closed the dialog; never 1.
class QuestionTypeDialog : public QDialog {
    Q_OBJECT
public:
    explicit QuestionTypeDialog(QWidget* parent = nullptr);
    ~QuestionTypeDialog() override;

    // The title exactly as typed (blanks kept).
    QString GetTitle() const;

private slots:
    void OnQuestionSelected(int id);
    void on_pushButton_question_type_close_clicked();

private:
    Ui::QuestionTypeDialog* ui_;
    QuizNotice notice_;
};

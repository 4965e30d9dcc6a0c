#pragma once

#include "AnswerDialog.h"

namespace Ui {
class AnswerCompletionDialog;
}

// Completion question: free text, sent exactly as typed.
class AnswerCompletionDialog : public AnswerDialog {
    Q_OBJECT
public:
    explicit AnswerCompletionDialog(QWidget* parent = nullptr);
    ~AnswerCompletionDialog() override;

private slots:
    void on_pushButton_submit_clicked();
    void on_pushButton_answer_close_clicked();

private:
    Ui::AnswerCompletionDialog* ui_;
};

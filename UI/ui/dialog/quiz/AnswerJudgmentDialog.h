#pragma once

#include "AnswerDialog.h"

namespace Ui {
class AnswerJudgmentDialog;
}

// Judgment question: "正确" or "错误".
class AnswerJudgmentDialog : public AnswerDialog {
    Q_OBJECT
public:
    explicit AnswerJudgmentDialog(QWidget* parent = nullptr);
    ~AnswerJudgmentDialog() override;

private slots:
    void on_pushButton_submit_clicked();
    void on_pushButton_answer_close_clicked();

private:
    Ui::AnswerJudgmentDialog* ui_;
};

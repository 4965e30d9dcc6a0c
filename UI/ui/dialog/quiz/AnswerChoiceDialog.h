#pragma once

#include "AnswerDialog.h"

class QButtonGroup;
namespace Ui {
class AnswerChoiceDialog;
}

// Choice question: one of "A" to "D".
class AnswerChoiceDialog : public AnswerDialog {
    Q_OBJECT
public:
    explicit AnswerChoiceDialog(QWidget* parent = nullptr);
    ~AnswerChoiceDialog() override;

private slots:
    void on_pushButton_submit_clicked();
    void on_pushButton_answer_close_clicked();

private:
    Ui::AnswerChoiceDialog* ui_;
    QButtonGroup* group_;
};

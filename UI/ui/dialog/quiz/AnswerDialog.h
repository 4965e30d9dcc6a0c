#pragma once

#include <QDialog>
#include <QString>

#include "QuizNotice.h"

// Base of the viewer's three answer dialogs: holds the answer that a
// successful submit stored. exec() returns 1 after a non-empty answer was
// submitted, 0 when the dialog was closed.
class AnswerDialog : public QDialog {
    Q_OBJECT
public:
    explicit AnswerDialog(QWidget* parent = nullptr);

    QString GetAnswer() const;

protected:
    // Accepts with a non-empty answer; otherwise tells the member what is
    // missing (a note that runs no loop of its own) and keeps the dialog open.
    void SubmitAnswer(const QString& missingMessage);
    // Applies the look and the header every answer dialog shares.
    void FinishConstruction(const QSize& designSize, QWidget* titleBar, QWidget* closeButton);

    QString answer_;

private:
    QuizNotice notice_;
};

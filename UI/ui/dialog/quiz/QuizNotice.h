#pragma once

#include <QPointer>
#include <QString>

class MessageBoxDialog;
class QWidget;

// The one-button note a quiz dialog shows about what it still needs ("请选择一个选项",
// "请先输入答案", "问题不能为空"), over the dialog's parent window. It is modal to the
// application like the dialog, but runs no event loop of its own: the dialog that
// shows it then never has a loop running under its own code, so the session can take
// the dialog away at any moment (a new question, the session's end). The note closes
// with "确定" and goes at the latest with the dialog that holds this object.
class QuizNotice {
public:
    QuizNotice() = default;
    QuizNotice(const QuizNotice&) = delete;
    QuizNotice& operator=(const QuizNotice&) = delete;
    ~QuizNotice();

    // Shows the note (minimum width 240 scaled), replacing one still open.
    void Show(QWidget* parent, const QString& text);

private:
    QPointer<MessageBoxDialog> box_;
};

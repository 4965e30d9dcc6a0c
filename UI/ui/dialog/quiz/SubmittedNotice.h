#pragma once

#include <QLabel>

class NoticeWindow;

// "已提交": the short notice that confirms a member's answer, shown where the
// answer dialog was; "答题已结束" in its place when the host ended the question
// before the member answered. A window of its own that no click or key can take
// and that deletes itself once its time on the screen is over.
class SubmittedNotice : public QLabel {
    Q_OBJECT
public:
    // Shows a notice centred on where (global, logical pixels). parent, the
    // window the answer dialog belonged to, takes the notice with it when it goes.
    static SubmittedNotice* ShowAt(QWidget* parent, const QRect& where);
    // The same, saying "答题已结束" (object name "label_question_ended").
    static SubmittedNotice* ShowEndedAt(QWidget* parent, const QRect& where);
    // Closes the notice still shown, if any: a new question's dialog opens where
    // the last one was, and its buttons are not to sit under the old answer's notice.
    static void Dismiss();

    NoticeWindow* Notice() const { return notice_; }

private:
    SubmittedNotice(QWidget* parent, const QString& name, const QString& text);
    static SubmittedNotice* Show(SubmittedNotice* notice, const QRect& where);

    NoticeWindow* notice_;
};

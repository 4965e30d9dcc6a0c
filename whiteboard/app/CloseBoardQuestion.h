#pragma once

#include <QWidget>

class QPushButton;

// What the teacher is asked on closing a board that has drawings on it: keep
// them for the next time the board opens, throw them away, or not close at
// all. A window over the board like the bar; it answers once and goes.
class CloseBoardQuestion : public QWidget {
    Q_OBJECT
public:
    enum Answer { kCancel = 0, kKeep = 1, kDiscard = 2 };

    explicit CloseBoardQuestion(QWidget* parent = nullptr);

    // Shows the question in the middle of the screen the board covers.
    void ask(const QRect& screen);

signals:
    // Emitted once; the question has closed by then.
    void answered(int answer);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void answer(int answer);

    bool m_answered = false;
};

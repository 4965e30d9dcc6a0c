#pragma once

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QString>

#include "QuizNotice.h"

// Base of the viewer's three answer dialogs: holds the answer that a
// successful submit stored. exec() returns 1 after a non-empty answer was
// submitted, 0 when the dialog was closed. A submitted answer is confirmed by
// a short "已提交" notice where the dialog was.
class AnswerDialog : public QDialog {
    Q_OBJECT
public:
    explicit AnswerDialog(QWidget* parent = nullptr);
    ~AnswerDialog() override;

    QString GetAnswer() const;

    // Keeps the dialog along the bottom edge of picture (the widget showing
    // the shared picture), clear of the picture's centre, where the question
    // usually is; it follows the picture while that moves or changes size.
    void DockOver(QWidget* picture);
    // Where a dialog of the given size docks over a picture (both global,
    // logical pixels) on a screen's available area: centred on the picture,
    // margin above its bottom edge, its top no higher than margin below the
    // picture's centre (lower, past the bottom edge, when the picture is too
    // low for it), and whole on the screen.
    static QRect DockedGeometry(const QRect& picture, const QSize& dialog, const QRect& screen, int margin);

protected:
    // Accepts with a non-empty answer; otherwise tells the member what is
    // missing (a note that runs no loop of its own) and keeps the dialog open.
    void SubmitAnswer(const QString& missingMessage);
    // Applies the look and the header every answer dialog shares.
    void FinishConstruction(const QSize& designSize, QWidget* titleBar, QWidget* closeButton);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    QString answer_;

private:
    void FollowPicture();

    QuizNotice notice_;
    QPointer<QWidget> picture_;
    QPointer<QWidget> pictureWindow_;
};

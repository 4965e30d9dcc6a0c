#pragma once

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

#include "QuizNotice.h"

class QLabel;
class QTimer;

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

    // Shows the question's text above the choices, wrapped, as plain text; the dialog
    // grows by the lines it takes. Empty text shows nothing.
    void SetQuestion(const QString& text);
    QString Question() const;

    // Where the shared picture is shown: the widget showing it now (it changes with
    // full screen; null while none is shown) and the size of the picture in it (empty
    // while unknown: then the whole widget counts as picture). The picture is drawn
    // scaled to fit the widget and centred, as the renderers draw it.
    struct PictureSource {
        std::function<QWidget*()> widget;
        std::function<QSize()> size;
    };
    // Keeps the dialog at the edge of the picture where it covers the least of it
    // (DockedGeometry), following the picture while it moves, changes size, goes full
    // screen and back.
    void DockOver(PictureSource source);
    // Where a dialog of the given size docks at a picture shown in the rectangle
    // picture (global, logical pixels), on a screen's available area: against one of
    // the picture's four edges from outside, centred on that edge or flush with either
    // of its ends, or beyond a corner, pushed onto the screen (margin from its edges
    // where there is room and the margin covers no more of the picture than the screen's
    // edge would); of these the place covering the least of the picture (no place on the
    // screen covers less), the first in the order bottom, right, left, top (centred
    // before the ends, the corners last) among equals.
    static QRect DockedGeometry(const QRect& picture, const QSize& dialog, const QRect& screen, int margin);
    // Where a picture of that size is drawn in area: scaled to fit, centred; the whole
    // area for an empty size.
    static QRect FittedPicture(const QRect& area, const QSize& picture);

protected:
    // Accepts with a non-empty answer; otherwise tells the member what is
    // missing (a note that runs no loop of its own) and keeps the dialog open.
    void SubmitAnswer(const QString& missingMessage);
    // Applies the look and the header every answer dialog shares.
    void FinishConstruction(const QSize& designSize, QWidget* titleBar, QWidget* closeButton);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    QString answer_;

private:
    void FollowPicture();
    // Watches the widget the source names now, and its window.
    void WatchPicture();

    QuizNotice notice_;
    QLabel* question_ = nullptr;
    QSize designSize_;
    PictureSource source_;
    QPointer<QWidget> picture_;
    QPointer<QWidget> pictureWindow_;
    // Catches what no event of the watched widgets tells: the picture's own size, a
    // full-screen view that comes before the window it replaces goes.
    QTimer* follow_ = nullptr;
};

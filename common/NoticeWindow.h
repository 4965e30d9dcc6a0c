// How both programs show a short notice (the share's lock state, a tip, an
// answer handed in, where a screenshot went) so that it is read: the display
// gets a picture of the window before it is mapped, so the window is never
// seen unpainted however busy the machine is, with or without a compositing
// manager; and the notice goes only after it has been on the screen for its
// whole time, counted from when the display shows it, never from when the
// program asked for it.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

class NoticeWindow : public QObject {
    Q_OBJECT
public:
    // No notice goes sooner than this after it appeared.
    static constexpr int kMinimumShownMs = 2000;

    // Serves window (and lives as its child); the notice closes the window
    // (close()) shownMs, at least kMinimumShownMs, after it appeared.
    NoticeWindow(QWidget* window, int shownMs);
    ~NoticeWindow() override;

    // Shows the window, or keeps it showing, for its whole time from now (from
    // when it appears, when it is not on the screen yet). Call it again after
    // the window's content changed: the display's picture of it is renewed.
    void Popup();

    int ShownMs() const { return shownMs_; }
    // Whether the display has been showing the window since its last Popup.
    bool Appeared() const { return appeared_; }

signals:
    // The display shows the notice: its time runs from now.
    void appeared();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void HandToDisplay();
    void StartCountdown();
    void StopCountdown();

    QWidget* window_;
    QPointer<QWindow> watched_;
    int shownMs_;
    int timerId_ = 0;
    bool appeared_ = false;
};

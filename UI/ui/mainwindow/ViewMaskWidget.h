#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>

namespace Ui {
class ViewMaskWidget;
}
class OpenGLWidget;
class PainterWidget;
class QLabel;

// A see-through overlay over a video renderer: "正在加载" until the first
// picture arrives, "网络中断，正在重新连接…" with the time since the pictures
// stopped while a viewer's session gets itself back (over the last picture) and,
// for a viewer, a tool strip at the bottom right with the button to full screen
// or back (the owner takes the request as a signal). The strip hides 3.0-3.5 s
// after the mouse last moved and comes back with the next move.
class ViewMaskWidget : public QWidget {
    Q_OBJECT
public:
    enum Mode { kHostMode = 0, kViewerMode = 1, kFullScreenMode = 2 };
    static constexpr int64_t kHideAfterUs = 3000000;
    static constexpr int kTickMs = 500;

    explicit ViewMaskWidget(QWidget* parent = nullptr);
    ~ViewMaskWidget() override;

    // Makes the renderer the program uses (an OpenGLWidget in openGLPlace, or
    // the software painter) and lays a new overlay over it; the place of the
    // other is hidden. *openGL is null for the painter.
    static ViewMaskWidget* OverRenderer(QWidget* openGLPlace, PainterWidget* painter, bool useOpenGL,
                                        OpenGLWidget** openGL);

    void SetMode(int mode);
    int Mode() const { return mode_; }
    // Any thread; posts a change only when the label's visibility changes.
    void SetLoading(bool loading);
    // Shows the strip and stamps the time, as a mouse move does.
    void ShowToolStrip();
    bool ToolStripVisible() const;
    bool LoadingVisible() const;
    // GUI thread. Shows the interruption notice, counting on from elapsedMs, or
    // takes it away.
    void SetInterrupted(bool interrupted, qint64 elapsedMs);
    bool InterruptedVisible() const;
    // The notice's text as shown now.
    QString InterruptedText() const;

    // Microseconds of the clock the strip's delay is measured on (the
    // bridge's clock by default); tests hand in their own.
    using Clock = std::function<int64_t()>;
    void SetClock(Clock clock);
    // One check of the delay, as the 500 ms timer makes it.
    void CheckToolStrip();

signals:
    void ShowFullScreenRequested();
    void ShowNormalRequested();

public slots:
    void on_pushButton_show_normal_clicked();
    void on_pushButton_show_fullscreen_clicked();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int64_t Now() const;
    // The pointer rests on the strip or holds one of its buttons down.
    bool PointerOnToolStrip() const;
    void UpdateInterruptedText();

    Ui::ViewMaskWidget* ui_;
    int mode_ = kViewerMode;
    int timerId_ = 0;
    int64_t lastMoveUs_ = 0;
    Clock clock_;
    // What the label was last asked to be: frames test this, not the widget.
    std::atomic<bool> loadingShown_{true};
    QLabel* interrupted_ = nullptr;
    QElapsedTimer interruptedClock_;
    qint64 interruptedOffsetMs_ = 0;
};

#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <atomic>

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
// or back (the owner takes the request as a signal), and "正在切换共享内容…" at the
// top while the host changes what it shares. The strip stays in sight
// for as long as the viewer watches: a pupil looks for the button where it was,
// and a button that shows only under a moving pointer is one many never find.
class ViewMaskWidget : public QWidget {
    Q_OBJECT
public:
    enum Mode { kHostMode = 0, kViewerMode = 1, kFullScreenMode = 2 };
    // How often the interruption notice's time moves on.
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
    bool ToolStripVisible() const;
    bool LoadingVisible() const;
    // GUI thread. Shows the interruption notice, counting on from elapsedMs, or
    // takes it away.
    void SetInterrupted(bool interrupted, qint64 elapsedMs);
    bool InterruptedVisible() const;
    // GUI thread. Shows or takes away "正在切换共享内容…" at the picture's top, the last
    // picture staying in sight under it.
    void SetSwitching(bool switching);
    bool SwitchingVisible() const;
    // The notice's text as shown now.
    QString InterruptedText() const;

signals:
    void ShowFullScreenRequested();
    void ShowNormalRequested();

public slots:
    void on_pushButton_show_normal_clicked();
    void on_pushButton_show_fullscreen_clicked();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void UpdateInterruptedText();

    Ui::ViewMaskWidget* ui_;
    int mode_ = kViewerMode;
    int timerId_ = 0;
    // What the label was last asked to be: frames test this, not the widget.
    std::atomic<bool> loadingShown_{true};
    QLabel* interrupted_ = nullptr;
    QLabel* switching_ = nullptr;
    QElapsedTimer interruptedClock_;
    qint64 interruptedOffsetMs_ = 0;
};

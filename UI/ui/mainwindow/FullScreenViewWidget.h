#pragma once

#include <QWidget>

#include <cstdint>

namespace Ui {
class FullScreenViewWidget;
}
class OpenGLWidget;
class PainterWidget;
class ViewMaskWidget;

// The viewer's picture full screen: its own renderer with an overlay in
// full-screen mode. Esc or the overlay's button asks to return to the main
// window (ExitRequested).
class FullScreenViewWidget : public QWidget {
    Q_OBJECT
public:
    // useOpenGL: the renderer the program uses (the painter otherwise).
    explicit FullScreenViewWidget(bool useOpenGL = false, QWidget* parent = nullptr);
    ~FullScreenViewWidget() override;

    void SetLoading();
    // Before it shows: takes over the newest picture of the session page's view, which
    // has every picture (this view gets them only while it shows, and a still screen
    // sends no new one).
    void ShowPictureOf(OpenGLWidget* openGL, PainterWidget* painter);
    // Any thread.
    void ShowVideoFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideU,
                        int strideV, int width, int height);

    ViewMaskWidget* Overlay() const { return overlay_; }
    // The renderer's place: the picture is scaled into it.
    QWidget* PictureArea() const;

signals:
    void ExitRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Takes the keyboard when shown, so Esc works at once.
    void showEvent(QShowEvent* event) override;

private:
    Ui::FullScreenViewWidget* ui_;
    OpenGLWidget* openGL_ = nullptr;
    ViewMaskWidget* overlay_ = nullptr;
};

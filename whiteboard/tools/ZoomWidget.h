#pragma once

#include <QDialog>
#include <QImage>
#include <QRect>
#include <memory>

class QPushButton;
class QWidget;

// True from a grab on the magnifier's activation until its next deactivation.
extern bool g_zoomGrabbed;

// Full-screen magnifier over a frozen picture of the primary screen: a
// movable, resizable lens shows the picture around its centre enlarged by a
// factor the mouse wheel changes.
class ZoomWidget : public QDialog {
    Q_OBJECT
public:
    explicit ZoomWidget(QWidget* parent = nullptr);
    ~ZoomWidget() override;

    // Takes the picture of the screen and covers the primary screen.
    void showOverScreen();

    QRect lens() const { return m_lens; }
    QRect barRect() const { return m_barRect; }
    float zoomFactor() const { return m_zoomFactor; }
    bool lightsOff() const { return m_lightsOff; }
    int dragMode() const { return m_dragMode; }
    const QImage& frozenPicture() const { return *m_grab; }

signals:
    void sg_exit();

protected slots:
    void updateImage();

private slots:
    void on_pushButton_zoom_turnoff_clicked();
    void on_pushButton_zoom_close_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildForm();
    void PlaceBar();

    bool m_pressed = false;
    int m_dragMode = 4;
    bool m_lightsOff = false;
    QWidget* m_bar = nullptr;
    QPushButton* m_turnOffBtn = nullptr;
    QPushButton* m_closeBtn = nullptr;
    std::unique_ptr<QImage> m_grab;
    QRect m_lens;
    QPoint m_pressOffset;
    QPoint m_pressCenter;
    QRect m_barRect;
    int m_desktopHeight = 0;
    int m_desktopWidth = 0;
    float m_zoomFactor = 2.0f;
    // Deactivations caused by our own hide during a grab must not re-arm it.
    bool m_grabbing = false;
};

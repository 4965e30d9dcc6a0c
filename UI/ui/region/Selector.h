#pragma once

#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <array>

class RectSelectMenu;

// The selection overlay: a window over the whole virtual screen (past the
// window manager, holding the keyboard while shown) that shows a frozen,
// dimmed picture of the screen and a bright selection with eight handles,
// with the size tool bar below it. A double click or the bar's OK confirms,
// Esc or the bar's cancel abandons.
class Selector : public QWidget {
    Q_OBJECT
public:
    explicit Selector(QWidget* parent = nullptr);
    ~Selector() override;

    // Freezes the screen and starts with start (global device pixels; a null
    // rectangle starts from the primary screen).
    void StartSelection(QRectF start);
    // Covers the virtual screen, shows the overlay and takes the keyboard.
    void ShowOverlay();

    int HitTest(const QPointF& point);
    void DragBy(int handle, double dx, double dy);
    QRectF ClampRect(const QRectF& rect) const;
    void LayoutHandles();
    void PlaceMenu();

    // In device pixels from the virtual screen's top-left corner, whole pixels.
    QRectF Selection() const { return selection_; }
    // The virtual screen in global device pixels, as the overlay covers it.
    QRect VirtualScreen() const { return virtualScreen_; }
    RectSelectMenu* Menu() const { return menu_; }
    bool HasKeyboardGrab() const { return keyboardGrabbed_; }

Q_SIGNALS:
    void sg_ok(QRect rect);
    void sg_cancel();
    void sg_save(bool);

public Q_SLOTS:
    void slot_ok();
    void slot_cancel();
    void slot_size(int width, int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void GrabKeyboard(int attemptsLeft);
    void ReleaseKeyboard();
    // The overlay in logical pixels (the window) and in device pixels (the selection).
    QSize OverlaySize() const { return QSize(overlayWidth_, overlayHeight_); }
    QSize DeviceSize() const { return deviceSize_; }
    QSizeF ClampMinimum() const;
    QRectF LogicalSelection() const;
    // Takes the keyboard focus back from wherever it went, but not from the
    // tool bar's fields while the user types in them.
    void FocusOverlay();

    QPixmap frozen_;
    QRect virtualScreen_;
    QRect virtualLogical_;
    RectSelectMenu* menu_;
    int overlayWidth_ = 0;
    int overlayHeight_ = 0;
    QSize deviceSize_;
    QRectF selection_;
    std::array<QRectF, 8> handles_;
    int handle_ = 17;
    QPointF lastPos_;
    // A drag that began outside the selection draws a new one from anchor_;
    // the selection before it comes back when the drag is only a click.
    bool drawing_ = false;
    QPointF anchor_;
    QRectF beforeDrawing_;
    double ratio_ = 1.0;
    bool keyboardGrabbed_ = false;
};

#pragma once

#include <QPointer>
#include <QRect>
#include <QRectF>

#include <array>

#include "QAeroWidget.h"

// The dashed frame that marks a chosen or shared area on the desktop: a
// window slightly larger than the area, always on top, past the window
// manager. Only the outline and the corner marks belong to the window, so
// the area itself is never covered and clicks in it reach what lies below.
class SelectWidget : public QAeroWidget {
    Q_OBJECT
public:
    // Distance from the window's edge to the area on every side.
    static constexpr int kMargin = 6;

    explicit SelectWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~SelectWidget() override;

    // Places the frame around rect (global device pixels) and, when period
    // is above 0, raises it above other windows every period milliseconds.
    void SetFrameRect(QRectF rect, int period);
    // The area the frame marks (global device pixels). The window lies at
    // least kMargin logical pixels outside it on every side.
    QRect FrameRect() const;
    // A window the frame never covers: while it shows, the part of the frame under
    // it is cut away (the frame raises itself above every other window). Null for none.
    // The program's dialogs, notices, menus and tips are kept clear of in the same way,
    // always (not its main window).
    void KeepClearOf(QWidget* window);

Q_SIGNALS:
    // A mouse release on the outline or a corner mark: the area again.
    void sg_rect(QRect rect);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutCorners();
    void PaintFrame(class QPainter& painter) const;
    void UpdateShape();
    // The area in the window's own logical pixels, rounded outwards: the
    // part of the window that must never show.
    QRect LocalHole() const;

    QRect area_;
    QPointer<QWidget> clearOf_;
    std::array<QRectF, 8> corners_;
    int raiseTimer_ = 0;
    // A reshape is queued for a program window that moved, showed or hid.
    bool reshapePending_ = false;
};

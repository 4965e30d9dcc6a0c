#include "SelectWidget.h"

#include <QApplication>
#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QTimerEvent>
#include "VirtualScreen.h"

#include <cmath>

namespace {

const QColor kFrameColour(2, 160, 255, 255);
constexpr int kCornerLength = 40;
constexpr int kCornerThickness = 5;
// The dashed outline runs this far in from the window's edge.
constexpr int kOutlineInset = 5;

}  // namespace

SelectWidget::SelectWidget(QWidget* parent, Qt::WindowFlags flags) : QAeroWidget(parent, flags)
{
    SetEffect(kFramelessTranslucent);
    // Past the window manager so it sits exactly around the area and never
    // takes the focus from the program being shared.
    setWindowFlags(windowFlags() | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setAttribute(Qt::WA_X11DoNotAcceptFocus, true);
    setWindowTitle(tr("共享区域"));
    setCursor(Qt::SizeAllCursor);
    // Every window of the program stays above the frame (the source chooser, dialogs,
    // notices): their comings and goings reshape it.
    qApp->installEventFilter(this);
}

SelectWidget::~SelectWidget()
{
    if (raiseTimer_)
        killTimer(raiseTimer_);
}

void SelectWidget::SetFrameRect(QRectF rect, int period)
{
    area_ = rect.toRect();
    // Windows are placed in logical pixels: the window is rounded outwards,
    // so that it reaches round every device pixel of the area.
    const QPointF topLeft = DeviceToLogical(area_.topLeft());
    const QPointF bottomRight = DeviceToLogical(QPointF(area_.x() + area_.width(), area_.y() + area_.height()));
    const QPoint from(static_cast<int>(std::floor(topLeft.x())), static_cast<int>(std::floor(topLeft.y())));
    const QPoint to(static_cast<int>(std::ceil(bottomRight.x())), static_cast<int>(std::ceil(bottomRight.y())));
    setGeometry(QRect(from, to - QPoint(1, 1)).adjusted(-kMargin, -kMargin, kMargin, kMargin));
    LayoutCorners();
    UpdateShape();
    if (raiseTimer_) {
        killTimer(raiseTimer_);
        raiseTimer_ = 0;
    }
    if (period > 0)
        raiseTimer_ = startTimer(period, Qt::CoarseTimer);
}

QRect SelectWidget::FrameRect() const
{
    return area_;
}

void SelectWidget::KeepClearOf(QWidget* window)
{
    if (clearOf_)
        clearOf_->removeEventFilter(this);
    clearOf_ = window;
    if (window)
        window->installEventFilter(this);
    UpdateShape();
}

bool SelectWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != this && watched != clearOf_ && watched->isWidgetType()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (static_cast<QWidget*>(watched)->isWindow() && !reshapePending_) {
                reshapePending_ = true;
                QMetaObject::invokeMethod(this, [this] {
                    reshapePending_ = false;
                    UpdateShape();
                }, Qt::QueuedConnection);
            }
            break;
        default:
            break;
        }
        return QAeroWidget::eventFilter(watched, event);
    }
    if (watched == clearOf_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            UpdateShape();
            break;
        default:
            break;
        }
    }
    return QAeroWidget::eventFilter(watched, event);
}

QRect SelectWidget::LocalHole() const
{
    const qreal ratio = devicePixelRatioF();
    // Where the server puts the window's corner, and the area from there.
    const QPoint origin = LogicalToDevice(geometry().topLeft()).toPoint();
    const QRect local = area_.translated(-origin);
    // Qt maps a window's logical edges to device pixels by rounding each
    // one (the edges of a shape too): an edge rounded outwards from the
    // area's device edges stays outside them after that rounding as well.
    const int left = static_cast<int>(std::floor(local.x() / ratio));
    const int top = static_cast<int>(std::floor(local.y() / ratio));
    const int right = static_cast<int>(std::ceil((local.x() + local.width()) / ratio));
    const int bottom = static_cast<int>(std::ceil((local.y() + local.height()) / ratio));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void SelectWidget::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void SelectWidget::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

void SelectWidget::mouseReleaseEvent(QMouseEvent* event)
{
    emit sg_rect(area_);
    event->accept();
}

void SelectWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != raiseTimer_) {
        QAeroWidget::timerEvent(event);
        return;
    }
    // Windows raised since keep it covered otherwise.
    raise();
}

void SelectWidget::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    PaintFrame(painter);
}

void SelectWidget::resizeEvent(QResizeEvent* event)
{
    QAeroWidget::resizeEvent(event);
    LayoutCorners();
    UpdateShape();
}

void SelectWidget::LayoutCorners()
{
    const QRectF r(0, 0, width(), height());
    const double l = kCornerLength;
    const double t = kCornerThickness;
    corners_ = {
        QRectF(r.left(), r.top(), l, t),           QRectF(r.left(), r.top(), t, l),
        QRectF(r.right() - l, r.top(), l, t),      QRectF(r.right() - t, r.top(), t, l),
        QRectF(r.right() - l, r.bottom() - t, l, t), QRectF(r.right() - t, r.bottom() - l, t, l),
        QRectF(r.left(), r.bottom() - t, l, t),    QRectF(r.left(), r.bottom() - l, t, l),
    };
}

void SelectWidget::PaintFrame(QPainter& painter) const
{
    QPen dashed(QBrush(kFrameColour), 2, Qt::CustomDashLine, Qt::SquareCap, Qt::BevelJoin);
    dashed.setDashPattern({3, 5, 3, 5});
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(kOutlineInset, kOutlineInset, -kOutlineInset, -kOutlineInset));

    const QBrush previous = painter.brush();
    painter.setBrush(QBrush(kFrameColour));
    QPen cosmetic(kFrameColour);
    cosmetic.setCosmetic(true);
    painter.setPen(cosmetic);
    for (const QRectF& corner : corners_)
        painter.fillRect(corner, kFrameColour);
    painter.setBrush(previous);
}

void SelectWidget::UpdateShape()
{
    if (width() <= 0 || height() <= 0)
        return;
    // The window consists of the painted pixels only. Without a compositing
    // manager a see-through pixel would show black over the shared area, and
    // the area's middle must let every click through to the windows below.
    QImage painted(size(), QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    {
        QPainter painter(&painted);
        PaintFrame(painter);
    }
    QRegion shape(QBitmap::fromImage(painted.createAlphaMask()));
    shape -= QRegion(LocalHole());
    if (clearOf_ && clearOf_->isVisible())
        shape -= QRegion(clearOf_->frameGeometry().translated(-geometry().topLeft()));
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The windows that come and go over the lesson (dialogs, notices, menus, tips):
        // the main window stays under the frame, which marks what is shared even where
        // the window lies over the area. The selection overlay covers the whole desktop
        // while an area is chosen.
        const Qt::WindowType type = window->windowType();
        if (window == this || !window->isVisible() || window->isMinimized() || window->inherits("Selector") ||
            type == Qt::Desktop || type == Qt::Window || type == Qt::Widget)
            continue;
        shape -= QRegion(window->frameGeometry().translated(-geometry().topLeft()));
    }
    // An empty mask would be no mask at all, the whole window drawn: a frame the
    // window it keeps clear of hides entirely keeps one pixel outside itself.
    if (shape.isEmpty())
        shape = QRegion(-1, -1, 1, 1);
    setMask(shape);
}

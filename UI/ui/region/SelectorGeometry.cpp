/*
 * Holds the overlay's arithmetic with no window: hit testing and cursors, the handle squares,
 * dragging, drawing and clamping a selection, placing the tool bar and the label, and moving
 * between the selection's device pixels, the overlay's logical pixels and global coordinates. None
 * of the functions keeps state. Each takes the selection and sizes and returns a new value, so
 * Selector holds the only state. On a mouse move it calls DragBy or Spanned, then Handles and
 * MenuPosition on the result. DragBy always ends in ClampRect, while Spanned only cuts the
 * rectangle to the overlay.
 */
#include "SelectorGeometry.h"

#include <QCoreApplication>

#include <algorithm>

namespace SelectorGeometry {
namespace {

constexpr int kMenuGap = 4;

}  // namespace

// Checks run in this order: the band widened by tolerance, then the left column (corners before
// the edge), then the right column, then the top and bottom edges. A selection narrower than twice
// the tolerance therefore favours the left side. Example: s=(100,100,200,100), t=5, p=(102,150)
// lies in the band and 102<105, but 150 is neither below 105 nor above 195, so it is kHandleLeft.
int HitTest(const QRectF& s, const QPointF& p, double tolerance)
{
    const double t = tolerance;
    const bool inBand = s.left() - t < p.x() && p.x() < s.right() + t && s.top() - t < p.y() && p.y() < s.bottom() + t;
    if (!inBand)
        return kHandleOutside;
    if (p.x() < s.left() + t) {
        if (p.y() < s.top() + t)
            return kHandleTopLeft;
        if (p.y() > s.bottom() - t)
            return kHandleBottomLeft;
        return kHandleLeft;
    }
    if (p.x() > s.right() - t) {
        if (p.y() < s.top() + t)
            return kHandleTopRight;
        if (p.y() > s.bottom() - t)
            return kHandleBottomRight;
        return kHandleRight;
    }
    if (p.y() < s.top() + t)
        return kHandleTop;
    if (p.y() > s.bottom() - t)
        return kHandleBottom;
    return s.contains(p) ? kHandleInside : kHandleOutside;
}

Qt::CursorShape CursorFor(int handle)
{
    switch (handle) {
    case kHandleTopLeft:
    case kHandleBottomRight:
        return Qt::SizeFDiagCursor;
    case kHandleTop:
    case kHandleBottom:
        return Qt::SizeVerCursor;
    case kHandleTopRight:
    case kHandleBottomLeft:
        return Qt::SizeBDiagCursor;
    case kHandleRight:
    case kHandleLeft:
        return Qt::SizeHorCursor;
    case kHandleInside:
        return Qt::OpenHandCursor;
    default:
        // Outside the selection a drag draws a new one.
        return Qt::CrossCursor;
    }
}

std::array<QRectF, 8> Handles(const QRectF& s, double side)
{
    const QPointF points[8] = {
        s.topLeft(),
        (s.topLeft() + s.topRight()) / 2,
        s.topRight(),
        (s.topRight() + s.bottomRight()) / 2,
        s.bottomRight(),
        (s.bottomLeft() + s.bottomRight()) / 2,
        s.bottomLeft(),
        (s.topLeft() + s.bottomLeft()) / 2,
    };
    std::array<QRectF, 8> handles;
    for (int i = 0; i < 8; ++i) {
        handles[i] = QRectF(0, 0, side, side);
        handles[i].moveCenter(points[i]);
    }
    return handles;
}

QRectF DragBy(const QRectF& selection, int handle, double dx, double dy, const QSize& overlay, const QSizeF& minimum)
{
    QRectF s = selection;
    const QPointF d(dx, dy);
    // An edge handle moves only its own edge, a corner moves two, and Inside translates the whole
    // selection. Any other value, kHandleOutside included, changes nothing, but the result is
    // still clamped. Dragging an edge past the opposite one turns the rectangle inside out until
    // ClampRect normalizes it.
    switch (handle) {
    case kHandleTopLeft:
        s.setTopLeft(s.topLeft() + d);
        break;
    case kHandleTop:
        s.setTop(s.top() + dy);
        break;
    case kHandleTopRight:
        s.setTopRight(s.topRight() + d);
        break;
    case kHandleRight:
        s.setRight(s.right() + dx);
        break;
    case kHandleBottomRight:
        s.setBottomRight(s.bottomRight() + d);
        break;
    case kHandleBottom:
        s.setBottom(s.bottom() + dy);
        break;
    case kHandleBottomLeft:
        s.setBottomLeft(s.bottomLeft() + d);
        break;
    case kHandleLeft:
        s.setLeft(s.left() + dx);
        break;
    case kHandleInside:
        s.translate(d);
        break;
    default:
        break;
    }
    return ClampRect(s, overlay, minimum);
}

QRectF Spanned(const QPointF& anchor, const QPointF& point, const QSize& overlay)
{
    // Example: anchor (300,200) and point (100,50) give (100,50,200,150). No minimum size applies
    // here, so a short drag gives a small selection.
    const QRectF bounds(0, 0, overlay.width(), overlay.height());
    return QRectF(anchor, point).normalized().intersected(bounds);
}

QRectF ClampRect(const QRectF& r, const QSize& overlay, const QSizeF& minimum)
{
    QRectF n = r.normalized();
    const QRectF bounds(0, 0, overlay.width(), overlay.height());
    if (bounds.contains(n))
        return n;
    // Size and the far edges are judged on the rectangle as it came (a drag
    // may have turned it inside out); the near edges on the corrected one.
    if (r.width() > bounds.width())
        n.setWidth(bounds.width());
    if (r.height() > bounds.height())
        n.setHeight(bounds.height());
    if (r.width() < minimum.width())
        n.setWidth(minimum.width());
    if (r.height() < minimum.height())
        n.setHeight(minimum.height());
    // Example: overlay 1920x1080, minimum (100,80), r=(1900,50,100,80). Its right edge at 2000
    // leaves the overlay, and no size rule fires. The top and left are in range, and
    // moveRight(1920) gives (1820,50,100,80).
    if (n.top() < bounds.top())
        n.moveTop(bounds.top());
    if (n.left() < bounds.left())
        n.moveLeft(bounds.left());
    if (r.bottom() > bounds.bottom())
        n.moveBottom(bounds.bottom());
    if (r.right() > bounds.right())
        n.moveRight(bounds.right());
    return n;
}

QPoint MenuPosition(const QRectF& selection, const QSize& overlay, const QSize& menu)
{
    const int bottom = static_cast<int>(selection.bottom());
    // Example: overlay 1080 high, menu 40 high, selection bottom 1060. Only 20 pixels remain, less
    // than 44, so y=1060-44=1016, just inside the bottom edge.
    int y = overlay.height() - bottom < menu.height() + kMenuGap ? bottom - menu.height() - kMenuGap
                                                                  : bottom + kMenuGap;
    if (y < 0)
        y = static_cast<int>(selection.top()) + kMenuGap;
    // However the selection lies, the bar's OK and cancel stay on the screen.
    y = std::max(0, std::min(y, overlay.height() - menu.height()));
    int x = static_cast<int>(selection.right() - menu.width() - kMenuGap);
    // A narrow selection near the left edge would push the bar's size boxes
    // off the screen, where nobody could reach them.
    x = std::max(0, std::min(x, overlay.width() - menu.width()));
    return QPoint(x, y);
}

QRectF StartSelection(const QRect& start, double ratio, const QPoint& virtualTopLeft, const QRect& primaryAvailable)
{
    if (start.isNull()) {
        QRect s = primaryAvailable;
        // The insets are scaled by ratio so that they measure 100 and 250 logical pixels. Example:
        // available area (0,0,1920,1040), ratio 1, virtual top-left (0,0) gives
        // (100,100,1570,690).
        const int topLeftInset = qRound(100 * ratio);
        const int bottomRightInset = qRound(250 * ratio);
        s.adjust(topLeftInset, topLeftInset, -bottomRightInset, -bottomRightInset);
        return QRectF(s.translated(-virtualTopLeft));
    }
    return QRectF(start.translated(-virtualTopLeft));
}

QRect ToGlobal(const QRectF& s, const QPoint& virtualTopLeft)
{
    // Each value is cast, which truncates toward zero. For a selection already in whole pixels the
    // result is exact.
    const QRect device(static_cast<int>(s.x()), static_cast<int>(s.y()), static_cast<int>(s.width()),
                       static_cast<int>(s.height()));
    return device.translated(virtualTopLeft);
}

QRectF Resized(const QRectF& selection, int width, int height, const QSize& overlay)
{
    QRectF s = selection;
    s.setSize(QSizeF(width, height));
    // Example: overlay 1920 wide, x 1500, new width 600. The right edge lands at 2100, the excess
    // is 180, and the selection moves to x 1320. The excess is truncated before the move.
    const double excessX = s.right() - overlay.width();
    const double excessY = s.bottom() - overlay.height();
    s.translate(excessX > 0 ? -static_cast<int>(excessX) : 0, excessY > 0 ? -static_cast<int>(excessY) : 0);
    return s;
}

QRectF ToLogical(const QRectF& s, double ratio)
{
    return QRectF(s.x() / ratio, s.y() / ratio, s.width() / ratio, s.height() / ratio);
}

QPointF ToDevice(const QPointF& logical, double ratio)
{
    // The server reports whole device pixels; Qt divides them by the ratio.
    return QPointF(qRound(logical.x() * ratio), qRound(logical.y() * ratio));
}

QRect LabelRect(const QRectF& selection, int overlayWidth, double dpiFactor, int minimumWidth)
{
    // The selection is in logical pixels here. The label goes above the selection when its top is
    // lower than the label's height, otherwise at the selection's own top. Example: dpiFactor 1,
    // selection y 50 and height 72 give y 50.
    const int height = static_cast<int>(72 * dpiFactor);
    const int width = std::max(static_cast<int>(200 * dpiFactor), minimumWidth);
    int x = static_cast<int>(selection.x());
    if (x + width > overlayWidth)
        x = overlayWidth - width;
    x = std::max(0, x);
    const int y = static_cast<int>(selection.y() > height ? selection.y() - height : selection.y());
    return QRect(x, y, width, height);
}

QString LabelText(const QRectF& s)
{
    // The field width 3 pads x and y with spaces on the left, so short values keep the line's
    // width steady.
    return QCoreApplication::translate("Selector", " x:%1,y:%2 [%3x%4] \n 鼠标双击, 确定选区!")
        .arg(qRound(s.x()), 3)
        .arg(qRound(s.y()), 3)
        .arg(qRound(s.width()))
        .arg(qRound(s.height()));
}

QRect EvenRect(const QRect& rect)
{
    // Clearing the lowest bit rounds down to even: a width of 1001 becomes 1000 and a height of
    // 999 becomes 998.
    return QRect(rect.x(), rect.y(), rect.width() & ~1, rect.height() & ~1);
}

bool IsLargeEnough(const QRect& evenRect)
{
    // Both sides are compared with kMinimumSide (64) after EvenRect, so a 65-pixel side still
    // passes, as 64.
    return evenRect.width() >= kMinimumSide && evenRect.height() >= kMinimumSide;
}

}  // namespace SelectorGeometry

#pragma once

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <array>

// Result of the selection's hit test; also the handle being dragged.
enum SelectorHandle {
    kHandleTopLeft = 0,
    kHandleTop = 1,
    kHandleTopRight = 2,
    kHandleRight = 3,
    kHandleBottomRight = 4,
    kHandleBottom = 5,
    kHandleBottomLeft = 6,
    kHandleLeft = 7,
    kHandleInside = 8,
    kHandleOutside = 17,
};

// The arithmetic of the selection overlay, free of any window. The selection
// is kept in device pixels (what is captured and shared, what the label and
// the size tool bar show) with its origin at the virtual screen's top-left
// corner, in whole pixels; the overlay window itself is placed and painted in
// logical pixels, a device pixel being a logical one times ratio (1 unless
// Qt scales the screen).
namespace SelectorGeometry {

// Narrower or lower confirmed selections are refused.
constexpr int kMinimumSide = 64;
// Reach of an edge or corner around the selection's outline, in logical pixels.
constexpr double kHitTolerance = 5.0;
// Side of a handle square, in logical pixels.
constexpr double kHandleSide = 4.0;
// A press outside the selection that moves less than this far (logical pixels,
// either way) is a click and draws no new selection.
constexpr double kDrawThreshold = 4.0;
// A selection pushed against an edge is grown to at least this size (logical pixels).
constexpr double kClampMinWidth = 100.0;
constexpr double kClampMinHeight = 80.0;

// point and selection in one unit; tolerance in that unit.
int HitTest(const QRectF& selection, const QPointF& point, double tolerance = kHitTolerance);
Qt::CursorShape CursorFor(int handle);

// The eight handle squares, centred on the corners and edge mid-points in
// the order top-left, top, top-right, right, bottom-right, bottom,
// bottom-left, left.
std::array<QRectF, 8> Handles(const QRectF& selection, double side = kHandleSide);

// Moves the handle (or the whole selection for kHandleInside) by the delta and
// keeps the result on the overlay (ClampRect).
QRectF DragBy(const QRectF& selection, int handle, double dx, double dy, const QSize& overlay,
              const QSizeF& minimum = QSizeF(kClampMinWidth, kClampMinHeight));
// The selection a drag from anchor to point draws: the rectangle between the
// two, whichever way the drag went, cut to the overlay (all in one unit).
QRectF Spanned(const QPointF& anchor, const QPointF& point, const QSize& overlay);
// A selection that lies inside the overlay stays as it is (normalized);
// otherwise it is cut to the overlay, grown to at least minimum and pushed
// back inside.
QRectF ClampRect(const QRectF& selection, const QSize& overlay,
                 const QSizeF& minimum = QSizeF(kClampMinWidth, kClampMinHeight));

// Top-left corner of the size tool bar (all in logical pixels): right-aligned
// 4 pixels in from the selection's right edge, 4 pixels below it, or inside
// its bottom edge when there is no room below, or inside its top when even
// that is above the overlay. Kept on the overlay.
QPoint MenuPosition(const QRectF& selection, const QSize& overlay, const QSize& menu);

// The selection of a start rectangle given in global device pixels; a null
// start gives the primary screen's available area (global device pixels)
// moved 100 logical pixels in at its top-left and 250 at its bottom-right.
QRectF StartSelection(const QRect& start, double ratio, const QPoint& virtualTopLeft,
                      const QRect& primaryAvailable);
// The selection in global device pixels, each value truncated.
QRect ToGlobal(const QRectF& selection, const QPoint& virtualTopLeft);
// A size typed or picked on the tool bar (device pixels, as the selection):
// the selection keeps its top-left corner and is moved back by whatever
// passes the overlay's right or bottom edge.
QRectF Resized(const QRectF& selection, int width, int height, const QSize& overlay);
// The selection in the overlay window's logical pixels.
QRectF ToLogical(const QRectF& selection, double ratio);
// A pointer position on the overlay (logical) as the device pixel under it.
QPointF ToDevice(const QPointF& logical, double ratio);

// Place of the information label above the selection (inside it near the
// overlay's top), kept on the overlay horizontally; all in logical pixels.
// dpiFactor is the primary screen's logical DPI / 96; the label is never
// narrower than minimumWidth, so its text is never cut.
QRect LabelRect(const QRectF& selection, int overlayWidth, double dpiFactor, int minimumWidth = 0);
// Place and size of the selection in device pixels, in whole numbers.
QString LabelText(const QRectF& selection);

// Width and height rounded down to even numbers, as the capture needs them.
QRect EvenRect(const QRect& rect);
bool IsLargeEnough(const QRect& evenRect);

}  // namespace SelectorGeometry

#pragma once

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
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

// The arithmetic of the selection overlay, free of any window: the overlay's
// own coordinates have their origin at the virtual screen's top-left corner
// and count logical pixels; a device pixel is a logical one times ratio.
namespace SelectorGeometry {

// Narrower or lower confirmed selections are refused.
constexpr int kMinimumSide = 64;
// Reach of an edge or corner around the selection's outline.
constexpr double kHitTolerance = 5.0;
// Side of a handle square.
constexpr double kHandleSide = 4.0;

int HitTest(const QRectF& selection, const QPointF& point);
Qt::CursorShape CursorFor(int handle);

// The eight handle squares, centred on the corners and edge mid-points in
// the order top-left, top, top-right, right, bottom-right, bottom,
// bottom-left, left.
std::array<QRectF, 8> Handles(const QRectF& selection);

// Moves the handle (or the whole selection for kHandleInside) by the delta and
// keeps the result on the overlay (ClampRect).
QRectF DragBy(const QRectF& selection, int handle, double dx, double dy, const QSize& overlay);
// A selection that lies inside the overlay stays as it is (normalized);
// otherwise it is cut to the overlay, grown to at least 100x80 and pushed back
// inside.
QRectF ClampRect(const QRectF& selection, const QSize& overlay);

// Top-left corner of the size tool bar: right-aligned 4 pixels in from the
// selection's right edge, 4 pixels below it, or inside its bottom edge when
// there is no room below, or inside its top when even that is above the
// overlay. Kept horizontally on the overlay.
QPoint MenuPosition(const QRectF& selection, const QSize& overlay, const QSize& menu);

// The selection of a start rectangle given in global device pixels; a null
// start gives the primary screen's available area moved 100 pixels in at its
// top-left and 250 at its bottom-right.
QRectF StartSelection(const QRect& start, double ratio, const QPoint& virtualTopLeft,
                      const QRect& primaryAvailable);
// The selection in global device pixels, each value truncated.
QRect ToGlobal(const QRectF& selection, double ratio, const QPoint& virtualTopLeft);
// A size typed or picked on the tool bar (device pixels): the selection keeps
// its top-left corner and is moved back by whatever passes the overlay's right
// or bottom edge.
QRectF Resized(const QRectF& selection, int width, int height, double ratio, const QSize& overlay);

// Place of the information label above the selection (inside it near the
// overlay's top), kept on the overlay horizontally; dpiFactor is the primary
// screen's logical DPI / 96.
QRect LabelRect(const QRectF& selection, int overlayWidth, double dpiFactor);
QString LabelText(const QRectF& selection, double ratio);

// Width and height rounded down to even numbers, as the capture needs them.
QRect EvenRect(const QRect& rect);
bool IsLargeEnough(const QRect& evenRect);

}  // namespace SelectorGeometry

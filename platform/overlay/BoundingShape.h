#pragma once

#include <QRect>
#include <QVector>

// The pixels a top-level window shows. Without a compositing manager a
// see-through window shows its transparent pixels black; cutting the window
// down to the pixels that carry something lets the desktop show everywhere
// else, and the pointer reaches the windows below there too.
//
// Rectangles are in the window's native pixels. windowId is the native id
// (QWidget::winId()). Each call returns false when the window system cannot
// do it (no display, no shape support); the window then keeps its shape.
namespace BoundingShape {

// True when windows of this display can be given a shape.
bool Supported();

// The window shows exactly rects (none: nothing at all).
bool Set(unsigned long windowId, const QVector<QRect>& rects);
// The window shows rects as well as what it showed.
bool Add(unsigned long windowId, const QVector<QRect>& rects);
// The window no longer shows rects.
bool Remove(unsigned long windowId, const QVector<QRect>& rects);
// The window shows all of itself again.
bool Reset(unsigned long windowId);

// Number of rectangles of the window's shape as the display holds it; -1
// when it cannot be read. A window without a shape of its own reports one.
int RectCount(unsigned long windowId);
// Whether the display's shape of the window contains the point (window
// coordinates, native pixels); false when it cannot be read.
bool Contains(unsigned long windowId, int x, int y);

}  // namespace BoundingShape

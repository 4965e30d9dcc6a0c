#include "BoundingShape.h"

#include <QX11Info>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <vector>

namespace BoundingShape {

namespace {

// Rectangles per request: a drawing of many strokes has thousands, and one
// request of them all could pass the display's request size.
constexpr int kRectsPerRequest = 4096;

Display* ShapeDisplay() {
    if (!QX11Info::isPlatformX11())
        return nullptr;
    Display* display = QX11Info::display();
    int eventBase = 0, errorBase = 0;
    if (!display || !XShapeQueryExtension(display, &eventBase, &errorBase))
        return nullptr;
    return display;
}

XRectangle ToX(const QRect& r) {
    XRectangle x;
    x.x = static_cast<short>(std::clamp(r.x(), -32768, 32767));
    x.y = static_cast<short>(std::clamp(r.y(), -32768, 32767));
    x.width = static_cast<unsigned short>(std::clamp(r.width(), 0, 65535));
    x.height = static_cast<unsigned short>(std::clamp(r.height(), 0, 65535));
    return x;
}

bool Combine(unsigned long windowId, const QVector<QRect>& rects, int firstOp, int restOp) {
    Display* display = ShapeDisplay();
    if (!display || windowId == 0)
        return false;
    std::vector<XRectangle> xrects;
    xrects.reserve(static_cast<size_t>(rects.size()));
    for (const QRect& r : rects) {
        if (!r.isEmpty())
            xrects.push_back(ToX(r));
    }
    if (xrects.empty()) {
        // An empty set replaces the shape by nothing; adding or removing
        // nothing changes nothing.
        if (firstOp == ShapeSet)
            XShapeCombineRectangles(display, windowId, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
        int op = firstOp;
        for (size_t start = 0; start < xrects.size(); start += kRectsPerRequest) {
            const int count = static_cast<int>(std::min<size_t>(kRectsPerRequest, xrects.size() - start));
            XShapeCombineRectangles(display, windowId, ShapeBounding, 0, 0, xrects.data() + start, count, op,
                                    Unsorted);
            op = restOp;
        }
    }
    XFlush(display);
    return true;
}

}  // namespace

bool Supported() {
    return ShapeDisplay() != nullptr;
}

bool Set(unsigned long windowId, const QVector<QRect>& rects) {
    return Combine(windowId, rects, ShapeSet, ShapeUnion);
}

bool Add(unsigned long windowId, const QVector<QRect>& rects) {
    return Combine(windowId, rects, ShapeUnion, ShapeUnion);
}

bool Remove(unsigned long windowId, const QVector<QRect>& rects) {
    return Combine(windowId, rects, ShapeSubtract, ShapeSubtract);
}

bool Reset(unsigned long windowId) {
    Display* display = ShapeDisplay();
    if (!display || windowId == 0)
        return false;
    XShapeCombineMask(display, windowId, ShapeBounding, 0, 0, None, ShapeSet);
    XFlush(display);
    return true;
}

int RectCount(unsigned long windowId) {
    Display* display = ShapeDisplay();
    if (!display || windowId == 0)
        return -1;
    XSync(display, False);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, windowId, ShapeBounding, &count, &ordering);
    if (rects)
        XFree(rects);
    return count;
}

bool Contains(unsigned long windowId, int x, int y) {
    Display* display = ShapeDisplay();
    if (!display || windowId == 0)
        return false;
    XSync(display, False);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, windowId, ShapeBounding, &count, &ordering);
    bool inside = false;
    for (int i = 0; rects && i < count && !inside; ++i) {
        inside = x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width &&
                 y < rects[i].y + rects[i].height;
    }
    if (rects)
        XFree(rects);
    return inside;
}

}  // namespace BoundingShape

#include "InputPassThrough.h"

#include <QX11Info>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

namespace InputPassThrough {

bool Set(unsigned long windowId, bool passThrough) {
    if (!QX11Info::isPlatformX11() || windowId == 0)
        return false;
    Display* display = QX11Info::display();
    int eventBase = 0, errorBase = 0;
    if (!display || !XFixesQueryExtension(display, &eventBase, &errorBase))
        return false;
    if (passThrough) {
        // An empty input region: the window is still drawn, but takes no pointer input.
        XserverRegion empty = XFixesCreateRegion(display, nullptr, 0);
        XFixesSetWindowShapeRegion(display, windowId, ShapeInput, 0, 0, empty);
        XFixesDestroyRegion(display, empty);
    } else {
        // None restores the default input region, the whole window.
        XFixesSetWindowShapeRegion(display, windowId, ShapeInput, 0, 0, None);
    }
    XFlush(display);
    return true;
}

int InputRegionRectCount(unsigned long windowId) {
    if (!QX11Info::isPlatformX11() || windowId == 0)
        return -1;
    Display* display = QX11Info::display();
    int eventBase = 0, errorBase = 0;
    if (!display || !XShapeQueryExtension(display, &eventBase, &errorBase))
        return -1;
    XSync(display, False);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, windowId, ShapeInput, &count, &ordering);
    if (rects)
        XFree(rects);
    return count;
}

}  // namespace InputPassThrough

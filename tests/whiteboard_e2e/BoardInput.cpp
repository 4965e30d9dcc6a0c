/*
 * Asks the X server, over a fresh Xlib connection that each call opens and closes, how many
 * rectangles a window's input shape has and whether one top-level window is stacked above another.
 */
#include "BoardInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <cstdlib>

namespace wbe2e {

int InputRegionRects(const std::string& windowId) {
    // A non-numeric id parses to 0, which opens no display and so yields -1.
    const unsigned long id = std::strtoul(windowId.c_str(), nullptr, 10);
    Display* display = id ? XOpenDisplay(nullptr) : nullptr;
    if (!display)
        return -1;
    int eventBase = 0, errorBase = 0, count = -1, ordering = 0;
    if (XShapeQueryExtension(display, &eventBase, &errorBase)) {
        // A window gone meanwhile is an X error, not a reason to end the test.
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XRectangle* rects = XShapeGetRectangles(display, id, ShapeInput, &count, &ordering);
        // The round trip delivers any error for the request while the silent handler is still
        // installed.
        XSync(display, False);
        XSetErrorHandler(previous);
        // A null list with count 0 is an empty region, where every click passes through; any other
        // null list counts as unreadable.
        if (rects)
            XFree(rects);
        else if (count != 0)
            count = -1;
    }
    XCloseDisplay(display);
    return count;
}

bool StackedAbove(double upper, double lower) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    long upperAt = -1, lowerAt = -1;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        // Bottom first.
        for (unsigned int i = 0; i < count; ++i) {
            if (children[i] == static_cast<::Window>(upper))
                upperAt = i;
            if (children[i] == static_cast<::Window>(lower))
                lowerAt = i;
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    // For example, with upper at index 5 and lower at index 2, the result is true; if either
    // window is missing, its index stays -1 and the result is false.
    return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

}  // namespace wbe2e

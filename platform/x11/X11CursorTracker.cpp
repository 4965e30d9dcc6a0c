/*
 * Follows the X pointer through one X11Display. The constructor asks XFixes for cursor-change
 * notices on the root window. Update drains the connection's pending events, rereads the cursor
 * image only after such a notice or on the first call, and then queries the pointer position.
 * ReadShape copies the XFixes image into image_ and records its serial.
 */
#include "X11CursorTracker.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <new>

#include "X11Display.h"

namespace qjx11 {

// Without XFixes nothing is selected, and every Update returns false.
X11CursorTracker::X11CursorTracker(X11Display& display) : display_(display) {
    if (display_.HasFixes()) {
        Display* dpy = display_.native();
        XFixesSelectCursorInput(dpy, DefaultRootWindow(dpy), XFixesDisplayCursorNotifyMask);
        selected_ = true;
    }
}

bool X11CursorTracker::ReadShape() {
    Display* dpy = display_.native();
    XFixesCursorImage* cursor = XFixesGetCursorImage(dpy);
    if (!cursor) return false;
    bool ok = true;
    try {
        // If the allocation fails, the image is reset to empty (width 0) and false is returned;
        // the serial keeps its old value.
        image_.pixels.resize(static_cast<size_t>(cursor->width) * cursor->height);
        // Xlib hands each pixel as an unsigned long; only the low 32 bits are the pixel.
        for (size_t i = 0; i < image_.pixels.size(); ++i) {
            image_.pixels[i] = static_cast<uint32_t>(cursor->pixels[i] & 0xFFFFFFFFul);
        }
        image_.width = cursor->width;
        image_.height = cursor->height;
        image_.hotX = cursor->xhot;
        image_.hotY = cursor->yhot;
        serial_ = cursor->cursor_serial;
    } catch (const std::bad_alloc&) {
        image_ = CursorImage{};
        ok = false;
    }
    XFree(cursor);
    return ok;
}

bool X11CursorTracker::Update() {
    if (!selected_) return false;
    Display* dpy = display_.native();
    const int notifyType = display_.FixesEventBase() + XFixesCursorNotify;
    // Events other than cursor notices are taken off the queue here and dropped.
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == notifyType) shapeDirty_ = true;
    }
    // shapeDirty_ starts true so the first Update reads the shape; a failed read leaves it set so
    // the next call tries again.
    if (shapeDirty_ && ReadShape()) shapeDirty_ = false;
    Window root = None, child = None;
    int winX = 0, winY = 0;
    unsigned int mask = 0;
    // XQueryPointer returns 0 when the pointer is on a different screen from this root window.
    return XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x_, &y_, &winX, &winY, &mask) != 0;
}

}  // namespace qjx11

// An override-redirect window over a rectangle of the test display, with an X
// connection and a graphics context of its own, for the helpers that show known
// content there. Closed (window destroyed, connection closed) by Close or on
// destruction; whoever draws from another thread stops that thread first.
#pragma once

#include <X11/Xlib.h>

namespace e2e {

class OverlayWindow {
public:
    OverlayWindow() = default;
    ~OverlayWindow() { Close(); }
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    // False when the display cannot be opened. The window starts black and unmapped.
    bool Open(int x, int y, int width, int height) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        XSetWindowAttributes attributes = {};
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        return true;
    }
    void MapRaised() {
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    void Close() {
        if (!display_) return;
        XFreeGC(display_, gc_);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
        display_ = nullptr;
    }

    Display* display() const { return display_; }
    Window window() const { return window_; }
    GC gc() const { return gc_; }
    int depth() const { return DefaultDepth(display_, DefaultScreen(display_)); }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
};

}  // namespace e2e

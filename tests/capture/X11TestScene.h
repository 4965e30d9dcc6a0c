// Real X11 windows and pointer moves for the capture tests: pattern windows whose
// content the server paints itself (a background pixmap), so they look the same on
// screen and in their own composited picture without any drawing code in the test.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "WaitUntil.h"

namespace qjtest {

// The known picture: every pixel differs from its neighbours, so an offset of one
// pixel or a swapped channel shows.
inline uint32_t PatternPixel(int x, int y) {
    const uint32_t b = static_cast<uint32_t>(x * 3 + y) & 0xFF;
    const uint32_t g = static_cast<uint32_t>(y * 5 + x / 2) & 0xFF;
    const uint32_t r = static_cast<uint32_t>(x * 7 + y * 11 + 40) & 0xFF;
    return (r << 16) | (g << 8) | b;
}

class X11TestScene {
public:
    X11TestScene() : dpy_(XOpenDisplay(nullptr)) {}
    ~X11TestScene() {
        if (!dpy_) return;
        for (Window w : windows_) XDestroyWindow(dpy_, w);
        for (Pixmap p : pixmaps_) XFreePixmap(dpy_, p);
        for (Cursor c : cursors_) XFreeCursor(dpy_, c);
        XCloseDisplay(dpy_);
    }
    X11TestScene(const X11TestScene&) = delete;
    X11TestScene& operator=(const X11TestScene&) = delete;

    Display* display() const { return dpy_; }
    bool ok() const { return dpy_ != nullptr; }

    // A window painted with PatternPixel (or one solid colour when solid != kNoSolid).
    // overrideRedirect windows sit exactly where asked, above managed ones.
    static constexpr uint32_t kNoSolid = 0xFFFFFFFFu;
    Window CreateWindow(int x, int y, int width, int height, bool overrideRedirect, uint32_t solid = kNoSolid) {
        const int screen = DefaultScreen(dpy_);
        Pixmap background = XCreatePixmap(dpy_, RootWindow(dpy_, screen), width, height, DefaultDepth(dpy_, screen));
        pixmaps_.push_back(background);
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                pixels[static_cast<size_t>(row) * width + col] = solid == kNoSolid ? PatternPixel(col, row) : solid;
            }
        }
        XImage* image = XCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap, 0,
                                     reinterpret_cast<char*>(pixels.data()), width, height, 32, width * 4);
        GC gc = XCreateGC(dpy_, background, 0, nullptr);
        XPutImage(dpy_, background, gc, image, 0, 0, 0, 0, width, height);
        XFreeGC(dpy_, gc);
        image->data = nullptr;
        XDestroyImage(image);

        XSetWindowAttributes attributes{};
        attributes.background_pixmap = background;
        attributes.override_redirect = overrideRedirect ? True : False;
        attributes.border_pixel = 0;
        Window window = XCreateWindow(dpy_, RootWindow(dpy_, screen), x, y, width, height, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWBackPixmap | CWOverrideRedirect | CWBorderPixel,
                                      &attributes);
        if (!overrideRedirect) {
            // Ask the window manager to keep our place and size.
            XSizeHints hints{};
            hints.flags = USPosition | USSize | PPosition | PSize;
            hints.x = x;
            hints.y = y;
            hints.width = width;
            hints.height = height;
            XSetWMNormalHints(dpy_, window, &hints);
        }
        windows_.push_back(window);
        return window;
    }

    void SetTitle(Window window, const std::string& utf8) {
        XChangeProperty(dpy_, window, Intern("_NET_WM_NAME"), Intern("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
        XStoreName(dpy_, window, utf8.c_str());
    }

    void SetPid(Window window, long pid) {
        long value = pid;
        XChangeProperty(dpy_, window, Intern("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
    }

    // Maps the window and waits until it is shown.
    bool MapAndWait(Window window) {
        XMapRaised(dpy_, window);
        XSync(dpy_, False);
        return WaitUntil([&] { return Shown(window); }, 5000);
    }

    // Waits until the window manager has stopped moving the window and gives its origin
    // on the root window.
    bool SettledOrigin(Window window, int* x, int* y) {
        int lastX = -1, lastY = -1, stable = 0;
        return WaitUntil(
            [&] {
                Origin(window, x, y);
                stable = (*x == lastX && *y == lastY) ? stable + 1 : 0;
                lastX = *x;
                lastY = *y;
                return stable >= 5;
            },
            5000);
    }

    bool Shown(Window window) {
        XWindowAttributes a;
        return XGetWindowAttributes(dpy_, window, &a) && a.map_state == IsViewable;
    }

    void Origin(Window window, int* x, int* y) {
        Window child;
        XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, x, y, &child);
    }

    bool Iconify(Window window) {
        XIconifyWindow(dpy_, window, DefaultScreen(dpy_));
        XSync(dpy_, False);
        return WaitUntil([&] { return !Shown(window); }, 5000);
    }

    // Asks the window manager to move the window to another virtual desktop; a window
    // on a desktop other than the current one is not shown.
    void MoveToDesktop(Window window, long desktop) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = Intern("_NET_WM_DESKTOP");
        event.xclient.format = 32;
        event.xclient.data.l[0] = desktop;
        event.xclient.data.l[1] = 2;  // from a pager-like source
        XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(dpy_, False);
    }

    long DesktopCount() {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        long count = 0;
        if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), Intern("_NET_NUMBER_OF_DESKTOPS"), 0, 1, False,
                               XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
            data && items == 1) {
            count = *reinterpret_cast<long*>(data);
        }
        if (data) XFree(data);
        return count;
    }

    void Destroy(Window window) {
        XDestroyWindow(dpy_, window);
        XSync(dpy_, False);
        for (auto& w : windows_) {
            if (w == window) w = None;
        }
        windows_.erase(std::remove(windows_.begin(), windows_.end(), None), windows_.end());
    }

    // A 16 × 16 two-colour cursor: columns 0-7 red, 8-15 blue, fully opaque, with the
    // given hotspot. Defined on the window, so it shows while the pointer is over it.
    void SetTestCursor(Window window, int hotX, int hotY) {
        const int size = 16;
        std::vector<unsigned char> source(size * size / 8), mask(size * size / 8, 0xFF);
        for (int row = 0; row < size; ++row) {
            for (int col = 0; col < size; ++col) {
                if (col < 8) source[(row * size + col) / 8] |= static_cast<unsigned char>(1 << (col % 8));
            }
        }
        Window root = DefaultRootWindow(dpy_);
        Pixmap src = XCreateBitmapFromData(dpy_, root, reinterpret_cast<char*>(source.data()), size, size);
        Pixmap msk = XCreateBitmapFromData(dpy_, root, reinterpret_cast<char*>(mask.data()), size, size);
        XColor red{}, blue{};
        red.red = 0xFFFF;
        red.flags = DoRed | DoGreen | DoBlue;
        blue.blue = 0xFFFF;
        blue.flags = DoRed | DoGreen | DoBlue;
        Cursor cursor = XCreatePixmapCursor(dpy_, src, msk, &red, &blue, hotX, hotY);
        XFreePixmap(dpy_, src);
        XFreePixmap(dpy_, msk);
        cursors_.push_back(cursor);
        XDefineCursor(dpy_, window, cursor);
        XSync(dpy_, False);
    }

    // Returns once the server has moved the pointer, and with it the cursor shown: any
    // request another client makes afterwards sees both.
    void MovePointer(int x, int y) {
        XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, x, y);
        XSync(dpy_, False);
    }

    ::Atom Intern(const char* name) { return XInternAtom(dpy_, name, False); }

private:
    Display* dpy_;
    std::vector<Window> windows_;
    std::vector<Pixmap> pixmaps_;
    std::vector<Cursor> cursors_;
};

}  // namespace qjtest

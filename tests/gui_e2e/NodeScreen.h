// Reads a node's desktop straight from its X server, without starting a
// process per picture: on a busy machine a screenshot program takes seconds to
// start, far longer than a short notice shows. The connection is made from a
// thread that enters the node's network namespace (the display listens there);
// once made, it serves this process from any one thread. Needs X11.
#pragma once

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <string>

#include "GuiNode.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace guie2e {

class NodeScreen {
public:
    NodeScreen() = default;
    NodeScreen(const NodeScreen&) = delete;
    NodeScreen& operator=(const NodeScreen&) = delete;
    ~NodeScreen() {
        if (display_)
            XCloseDisplay(display_);
    }

    // ns: the node's network namespace; display: its DISPLAY.
    bool Open(const std::string& ns, const std::string& display) {
        InNetworkNamespace(ns, [&] { display_ = XOpenDisplay(display.c_str()); });
        // A window that goes between two requests is no reason to end the test.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
        return display_ != nullptr;
    }

    // What the screen shows where window is, while the server shows it; a null
    // picture while it is not mapped (or gone).
    QImage Window(unsigned long window) {
        XWindowAttributes attributes{};
        if (!display_ || !XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
            return QImage();
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return Area(x, y, attributes.width, attributes.height);
    }

    // The window the window manager lists (_NET_CLIENT_LIST) under that title
    // (UTF-8), or 0: found without asking the program, however busy it is.
    unsigned long WindowTitled(const std::string& title) {
        if (!display_)
            return 0;
        const Atom clients = XInternAtom(display_, "_NET_CLIENT_LIST", False);
        const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* list = nullptr;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), clients, 0, 4096, False, XA_WINDOW, &type,
                               &format, &count, &after, &list) != Success || !list)
            return 0;
        unsigned long found = 0;
        const auto* windows = reinterpret_cast<const ::Window*>(list);
        for (unsigned long i = 0; i < count && !found; ++i) {
            unsigned char* text = nullptr;
            unsigned long length = 0;
            if (XGetWindowProperty(display_, windows[i], name, 0, 1024, False, utf8, &type, &format, &length, &after,
                                   &text) == Success && text) {
                if (std::string(reinterpret_cast<const char*>(text), length) == title)
                    found = windows[i];
                XFree(text);
            }
        }
        XFree(list);
        return found;
    }

    // What the screen shows in an area (device pixels), the part on the screen.
    QImage Area(int x, int y, int width, int height) {
        if (!display_)
            return QImage();
        const int right = std::min(x + width, DisplayWidth(display_, DefaultScreen(display_)));
        const int bottom = std::min(y + height, DisplayHeight(display_, DefaultScreen(display_)));
        x = std::max(x, 0);
        y = std::max(y, 0);
        width = right - x;
        height = bottom - y;
        if (width <= 0 || height <= 0)
            return QImage();
        XImage* shot = XGetImage(display_, DefaultRootWindow(display_), x, y, unsigned(width), unsigned(height),
                                 AllPlanes, ZPixmap);
        if (!shot)
            return QImage();
        QImage image(width, height, QImage::Format_RGB32);
        const bool direct = shot->bits_per_pixel == 32 && shot->byte_order == LSBFirst && shot->red_mask == 0xff0000 &&
                            shot->green_mask == 0xff00 && shot->blue_mask == 0xff;
        for (int row = 0; row < height; ++row) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
            const auto* from = reinterpret_cast<const uint32_t*>(shot->data + size_t(row) * shot->bytes_per_line);
            for (int column = 0; column < width; ++column)
                line[column] = (direct ? from[column] : static_cast<uint32_t>(XGetPixel(shot, column, row))) | 0xff000000u;
        }
        XDestroyImage(shot);
        return image;
    }

private:
    Display* display_ = nullptr;
};

}  // namespace guie2e

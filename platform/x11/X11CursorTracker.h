// Follows the pointer: its position every call, its shape only when the server says it
// changed (XFixes cursor notifications), so a steady pointer costs one round trip.
#pragma once

#include "X11Types.h"

namespace qjx11 {

class X11Display;

class X11CursorTracker {
public:
    explicit X11CursorTracker(X11Display& display);
    X11CursorTracker(const X11CursorTracker&) = delete;
    X11CursorTracker& operator=(const X11CursorTracker&) = delete;

    // False when the pointer cannot be followed (no XFixes, or the pointer is on another
    // screen); the last shape is kept either way.
    bool Update();

    int x() const { return x_; }
    int y() const { return y_; }
    // Empty (width 0) until a shape was read.
    const CursorImage& image() const { return image_; }
    // Changes whenever a new shape was read.
    unsigned long serial() const { return serial_; }

private:
    bool ReadShape();

    X11Display& display_;
    bool selected_ = false;
    bool shapeDirty_ = true;
    int x_ = 0;
    int y_ = 0;
    unsigned long serial_ = 0;
    CursorImage image_;
};

}  // namespace qjx11

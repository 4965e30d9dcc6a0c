/*
 * Grabs a fixed rectangle of the root window through an X11ShmImage sized to the part of the
 * rectangle that lies on the root. Prepare clips the rectangle to the root and creates the image.
 * When the rectangle lies wholly on the root, it exposes the image's own memory; otherwise it
 * allocates a zero-filled buffer for the full rectangle. Grab refreshes the image and, in the
 * second case, copies its rows to their place in that buffer, so areas off the root stay zero.
 * Prepare must succeed before Grab does anything.
 */
#include "X11ScreenGrabber.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "X11Display.h"
#include "X11ShmImage.h"

namespace qjx11 {

X11ScreenGrabber::X11ScreenGrabber(X11Display& display)
    : display_(display), image_(new X11ShmImage) {}

X11ScreenGrabber::~X11ScreenGrabber() = default;

bool X11ScreenGrabber::usesShm() const { return image_->usesShm(); }

bool X11ScreenGrabber::Prepare(const PixelRect& rect, bool useShm) {
    // Drops the old image and buffer first, so a failed Prepare leaves data_ null and Grab returns
    // false.
    image_->Destroy();
    composed_.clear();
    data_ = nullptr;
    stride_ = 0;
    rect_ = rect;
    if (rect.empty()) return false;
    PixelRect root = display_.DesktopRect();
    // Rect 1800,0 to 2100,100 on a 1920x1080 root clips to 1800,0 to 1920,100, only 120 pixels
    // wide, so the composed buffer is used.
    visible_ = {std::max(rect.left, root.left), std::max(rect.top, root.top), std::min(rect.right, root.right),
                std::min(rect.bottom, root.bottom)};
    Display* dpy = display_.native();
    bool whole = !visible_.empty() && visible_.left == rect.left && visible_.top == rect.top &&
                 visible_.right == rect.right && visible_.bottom == rect.bottom;
    if (!visible_.empty()) {
        if (!image_->Create(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), DefaultDepth(dpy, DefaultScreen(dpy)),
                            visible_.width(), visible_.height(), useShm && display_.HasShm())) {
            return false;
        }
    }
    if (whole) {
        data_ = image_->data();
        stride_ = image_->stride();
        return true;
    }
    try {
        // 4 bytes per pixel with rows packed and no padding; 0 is black.
        composed_.assign(static_cast<size_t>(rect.width()) * 4 * rect.height(), 0);
    } catch (const std::bad_alloc&) {
        image_->Destroy();
        return false;
    }
    data_ = composed_.data();
    stride_ = rect.width() * 4;
    return true;
}

bool X11ScreenGrabber::Grab() {
    if (!data_) return false;
    if (visible_.empty()) return true;  // nothing of the rectangle is on the screen: black
    Display* dpy = display_.native();
    if (!image_->Grab(DefaultRootWindow(dpy), visible_.left, visible_.top)) return false;
    if (!composed_.empty()) {
        const size_t rowBytes = static_cast<size_t>(visible_.width()) * 4;
        // The clipped image lands at its offset inside the rectangle: a rect starting at x -100
        // puts visible column 0 at byte 400 of each row.
        uint8_t* dst = data_ + static_cast<size_t>(visible_.top - rect_.top) * stride_ +
                       static_cast<size_t>(visible_.left - rect_.left) * 4;
        for (int row = 0; row < visible_.height(); ++row) {
            // Rows are copied one by one because the image's stride can differ from the packed
            // stride of the composed buffer.
            std::memcpy(dst + static_cast<size_t>(row) * stride_,
                        image_->data() + static_cast<size_t>(row) * image_->stride(), rowBytes);
        }
    }
    return true;
}

}  // namespace qjx11

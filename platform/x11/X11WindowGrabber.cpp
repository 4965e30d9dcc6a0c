/*
 * Captures one top-level window into an X11ShmImage on each Grab. Attach picks the window and,
 * when XComposite is present, redirects it automatically; Detach undoes that and drops the image.
 * Grab queries the window's attributes and root position every time, rebuilds the image when size
 * or depth changed, and reads either from a pixmap named for the redirected window or from the
 * window itself. Its Result separates a vanished window, an unviewable one and a failed read.
 */
#include "X11WindowGrabber.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>

#include "X11Display.h"
#include "X11ErrorTrap.h"
#include "X11ShmImage.h"

namespace qjx11 {

X11WindowGrabber::X11WindowGrabber(X11Display& display) : display_(display), image_(new X11ShmImage) {}

X11WindowGrabber::~X11WindowGrabber() { Detach(); }

uint8_t* X11WindowGrabber::data() const { return image_->data(); }
int X11WindowGrabber::stride() const { return image_->stride(); }

// The unredirect uses the same mode as Attach and runs only when that redirect succeeded.
void X11WindowGrabber::Detach() {
    if (redirected_) {
        X11ErrorTrap trap(display_.native());
        XCompositeUnredirectWindow(display_.native(), window_, CompositeRedirectAutomatic);
        trap.Sync();
        redirected_ = false;
    }
    window_ = 0;
    image_->Destroy();
}

void X11WindowGrabber::Attach(uint32_t window) {
    Detach();
    window_ = window;
    // Cleared so width() and height() read zero until the next Grab measures the window.
    windowRect_ = PixelRect{};
    if (!window_ || !display_.HasComposite()) return;
    // Automatic redirection keeps the window's own picture complete while it is covered;
    // the server still shows it on screen as before. It ends with our connection.
    X11ErrorTrap trap(display_.native());
    XCompositeRedirectWindow(display_.native(), window_, CompositeRedirectAutomatic);
    // If the server refuses the redirect, redirected_ stays false and Grab reads the window
    // directly.
    redirected_ = trap.Sync() == 0;
}

X11WindowGrabber::Result X11WindowGrabber::Grab() {
    if (!window_) return Result::kGone;
    Display* dpy = display_.native();
    XWindowAttributes attributes;
    {
        X11ErrorTrap trap(dpy);
        Status ok = XGetWindowAttributes(dpy, window_, &attributes);
        // Any failure to query the window is reported as kGone.
        if (!ok || trap.Sync() != 0) return Result::kGone;
        Window child = None;
        int rootX = 0, rootY = 0;
        if (!XTranslateCoordinates(dpy, window_, attributes.root, 0, 0, &rootX, &rootY, &child) ||
            trap.Sync() != 0) {
            return Result::kGone;
        }
        // E.g. a window at root (100, 50) sized 800×600 gives {100, 50, 900, 650}; stored before
        // the viewable check, so kNotViewable still reports a position.
        windowRect_ = {rootX, rootY, rootX + attributes.width, rootY + attributes.height};
    }
    // InputOnly windows have no pixels to read.
    if (attributes.map_state != IsViewable || attributes.c_class == InputOnly) return Result::kNotViewable;

    // The image is rebuilt only when size or depth changes, so a steady window reuses one image
    // across grabs.
    if (!image_->valid() || image_->width() != attributes.width || image_->height() != attributes.height ||
        image_->depth() != attributes.depth) {
        if (!image_->Create(dpy, attributes.visual, attributes.depth, attributes.width, attributes.height,
                            display_.HasShm())) {
            return Result::kFailed;
        }
    }
    if (redirected_) {
        Pixmap pixmap = None;
        {
            X11ErrorTrap trap(dpy);
            // A pixmap is named on each grab and freed right after it, so none outlives the grab.
            pixmap = XCompositeNameWindowPixmap(dpy, window_);
            if (trap.Sync() != 0) pixmap = None;
        }
        if (pixmap == None) return Result::kFailed;
        // The window's pixmap includes its border.
        bool ok = image_->Grab(pixmap, attributes.border_width, attributes.border_width);
        {
            X11ErrorTrap trap(dpy);
            XFreePixmap(dpy, pixmap);
            trap.Sync();
        }
        return ok ? Result::kGrabbed : Result::kFailed;
    }
    // Reads the window's interior from its origin (0, 0); a read the server rejects ends as
    // kFailed.
    return image_->Grab(window_, 0, 0) ? Result::kGrabbed : Result::kFailed;
}

}  // namespace qjx11

// Grabs one top-level window from its own off-screen picture (XComposite), so windows
// that cover it do not show. Without XComposite the visible part of the window is read.
#pragma once

#include <cstdint>
#include <memory>

#include "X11Types.h"

namespace qjx11 {

class X11Display;
class X11ShmImage;

class X11WindowGrabber {
public:
    enum class Result {
        kGrabbed,      // data() holds the window's pixels
        kNotViewable,  // the window exists but is not shown (minimised, other desktop, unmapped)
        kGone,         // the window no longer exists
        kFailed,       // it exists but could not be read this time
    };

    explicit X11WindowGrabber(X11Display& display);
    ~X11WindowGrabber();
    X11WindowGrabber(const X11WindowGrabber&) = delete;
    X11WindowGrabber& operator=(const X11WindowGrabber&) = delete;

    // Selects the window to grab (0 for none).
    void Attach(uint32_t window);
    Result Grab();

    // The window's place on the root window at the last grab (also for kNotViewable).
    const PixelRect& windowRect() const { return windowRect_; }
    uint8_t* data() const;
    int stride() const;
    int width() const { return windowRect_.width(); }
    int height() const { return windowRect_.height(); }

private:
    void Detach();

    X11Display& display_;
    std::unique_ptr<X11ShmImage> image_;
    uint32_t window_ = 0;
    bool redirected_ = false;
    PixelRect windowRect_;
};

}  // namespace qjx11

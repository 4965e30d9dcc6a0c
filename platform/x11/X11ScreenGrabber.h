// Grabs one fixed rectangle of the root window as 32-bit BGRX rows, again and again
// into the same memory. Parts of the rectangle outside the root window stay black.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "X11Types.h"

namespace qjx11 {

class X11Display;
class X11ShmImage;

class X11ScreenGrabber {
public:
    explicit X11ScreenGrabber(X11Display& display);
    ~X11ScreenGrabber();
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    // Sets up the memory for rect (root coordinates); useShm asks for MIT-SHM when it
    // works. False when the memory cannot be had.
    bool Prepare(const PixelRect& rect, bool useShm);
    // False on an X error (the root changed size, the server went away); the pixels of
    // the previous grab are kept.
    bool Grab();

    uint8_t* data() const { return data_; }
    int stride() const { return stride_; }
    int width() const { return rect_.width(); }
    int height() const { return rect_.height(); }
    bool usesShm() const;

private:
    X11Display& display_;
    std::unique_ptr<X11ShmImage> image_;
    PixelRect rect_;
    PixelRect visible_;              // rect_ clipped to the root window
    std::vector<uint8_t> composed_;  // used only when rect_ reaches outside the root
    uint8_t* data_ = nullptr;
    int stride_ = 0;
};

}  // namespace qjx11

// A client-side picture that the server fills: a shared-memory segment when MIT-SHM
// works, a plain image otherwise. Reused from grab to grab; only 32-bit little-endian
// pixels (BGRX in memory) are accepted.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>

namespace qjx11 {

class X11ShmImage {
public:
    X11ShmImage() = default;
    ~X11ShmImage();
    X11ShmImage(const X11ShmImage&) = delete;
    X11ShmImage& operator=(const X11ShmImage&) = delete;

    // False when the memory cannot be had or the server's pixel layout is not 32-bit BGRX.
    bool Create(Display* display, Visual* visual, int depth, int width, int height, bool useShm);
    void Destroy();
    // Reads width × height pixels of the drawable at (x, y); false on any X error.
    bool Grab(Drawable drawable, int x, int y);

    bool valid() const { return image_ != nullptr; }
    bool usesShm() const { return usesShm_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int depth() const { return depth_; }
    int stride() const { return image_ ? image_->bytes_per_line : 0; }
    uint8_t* data() const { return image_ ? reinterpret_cast<uint8_t*>(image_->data) : nullptr; }

private:
    Display* display_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    bool usesShm_ = false;
    bool attached_ = false;
    int width_ = 0;
    int height_ = 0;
    int depth_ = 0;
};

}  // namespace qjx11

/*
 * Keeps one XImage that the X server fills with the pixels of a drawable. Create first tries an
 * MIT-SHM image backed by a private System V segment. It falls back to a plain Xlib image over
 * calloc'd memory when the segment cannot be made or attached. It then rejects any layout other
 * than 32 bits per pixel, least significant byte first. Grab reads into that image through
 * XShmGetImage, or by copying a fresh XGetImage row by row. Destroy undoes Create in reverse
 * order: detach from the server, free the image, unmap the segment.
 */
#include "X11ShmImage.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "X11ErrorTrap.h"

namespace qjx11 {

X11ShmImage::~X11ShmImage() { Destroy(); }

// Each step is guarded by its own flag or pointer, so a second call, or one on a partly built
// image, only undoes what is there.
void X11ShmImage::Destroy() {
    if (attached_) {
        // The detach is trapped and synced before shmdt below, so the server has handled it before
        // this process unmaps the segment.
        X11ErrorTrap trap(display_);
        XShmDetach(display_, &shm_);
        trap.Sync();
        attached_ = false;
    }
    if (image_) {
        if (usesShm_) image_->data = nullptr;  // the segment is not Xlib's to free
        XDestroyImage(image_);
        image_ = nullptr;
    }
    // shmat reports failure as (char*)-1, so that value is never passed to shmdt.
    if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
    // Zeroing the info leaves shmaddr null, so a later Destroy skips shmdt.
    shm_ = XShmSegmentInfo{};
    usesShm_ = false;
    width_ = height_ = depth_ = 0;
}

bool X11ShmImage::Create(Display* display, Visual* visual, int depth, int width, int height, bool useShm) {
    // Any earlier image is dropped first, so every failing return leaves valid() false.
    Destroy();
    if (width <= 0 || height <= 0) return false;
    display_ = display;
    if (useShm) {
        image_ = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &shm_, width, height);
        if (image_) {
            // The segment size is the stride the image chose times the rows; e.g. 1920 wide with a
            // 7680-byte stride and 1080 rows gives 8294400 bytes.
            size_t bytes = static_cast<size_t>(image_->bytes_per_line) * height;
            shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            if (shm_.shmid >= 0) {
                shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
                // Marked for removal at once: the kernel frees it when the last user detaches,
                // even if this process dies.
                shmctl(shm_.shmid, IPC_RMID, nullptr);
            }
            // Attach only when both shmget and shmat worked; the synced trap also counts, since a
            // refusal by the server arrives as an X error, not as the return value.
            if (shm_.shmid >= 0 && shm_.shmaddr != reinterpret_cast<char*>(-1)) {
                image_->data = shm_.shmaddr;
                shm_.readOnly = False;
                X11ErrorTrap trap(display);
                attached_ = XShmAttach(display, &shm_) && trap.Sync() == 0;
            }
            // On any failure the half-built shm image is freed with its data pointer cleared, so
            // Xlib never frees the segment, and image_ stays null so the plain path below runs.
            if (!attached_) {
                // Fall through to a plain image.
                image_->data = nullptr;
                XDestroyImage(image_);
                image_ = nullptr;
                if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
                shm_ = XShmSegmentInfo{};
            } else {
                usesShm_ = true;
            }
        }
    }
    if (!image_) {
        // With bytes_per_line 0 Xlib computes the stride from width, depth and the 32-bit pad; the
        // pixels are then calloc'd, so they start zeroed.
        image_ = XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, width, height, 32, 0);
        if (!image_) return false;
        void* pixels = std::calloc(static_cast<size_t>(image_->bytes_per_line), height);
        if (!pixels) {
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        image_->data = static_cast<char*>(pixels);
    }
    // Checked after either path, because bits per pixel and byte order come from the display's
    // formats, not from the request.
    if (image_->bits_per_pixel != 32 || image_->byte_order != LSBFirst) {
        Destroy();
        return false;
    }
    // Sizes are stored only on success; Grab uses them for the plain path's request and row copy.
    width_ = width;
    height_ = height;
    depth_ = depth;
    return true;
}

// x and y are the source origin inside the drawable; the size read is always the one given to
// Create.
bool X11ShmImage::Grab(Drawable drawable, int x, int y) {
    if (!image_) return false;
    X11ErrorTrap trap(display_);
    bool ok;
    if (usesShm_) {
        ok = XShmGetImage(display_, drawable, image_, x, y, AllPlanes) != 0;
    } else {
        // XGetSubImage would store pixel by pixel (five times slower at 1080p); a fresh
        // image copied row by row costs one allocation per grab on this slow path only.
        XImage* fresh = XGetImage(display_, drawable, x, y, width_, height_, AllPlanes, ZPixmap);
        // The fresh image may come back in another layout; only 32-bit LSB-first rows can be
        // copied byte for byte.
        ok = fresh && fresh->bits_per_pixel == 32 && fresh->byte_order == LSBFirst;
        if (ok) {
            // Only width × 4 bytes per row are copied, because the two images may pad rows
            // differently; e.g. width 1000 copies 4000 bytes even if either stride is larger.
            const size_t rowBytes = static_cast<size_t>(width_) * 4;
            for (int row = 0; row < height_; ++row) {
                std::memcpy(image_->data + static_cast<size_t>(row) * image_->bytes_per_line,
                            fresh->data + static_cast<size_t>(row) * fresh->bytes_per_line, rowBytes);
            }
        }
        if (fresh) XDestroyImage(fresh);
    }
    // Both must pass: an error raised by the server during the read shows through the trap, not
    // always through the return value.
    return trap.Sync() == 0 && ok;
}

}  // namespace qjx11

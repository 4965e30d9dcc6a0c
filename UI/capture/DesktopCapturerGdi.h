// Captures one display, the whole virtual desktop or any rectangle of it, optionally
// with the pointer drawn in. The fallback of the automatic capturer and the capturer of
// the source chooser's preview. Grabs through MIT-SHM where it works, XGetImage otherwise.
#pragma once

#include <memory>

#include "DesktopCapturerImpl.h"
#include "DesktopTypes.h"

namespace qjx11 {
class X11Display;
class X11ScreenGrabber;
class X11CursorTracker;
}  // namespace qjx11

namespace qjdc {

class DesktopCapturerGdi : public DesktopCapturerImpl {
public:
    DesktopCapturerGdi();
    ~DesktopCapturerGdi() override;

    int Start(const CaptureParams& params) override;
    void Stop() override;

    // The rectangle being captured, in virtual-desktop coordinates (empty when idle).
    DesktopRect captureRect() const { return captureRect_; }
    // Whether the grabs go through shared memory.
    bool UsesShm() const;

protected:
    void CaptureOne() override;

private:
    void Release();

    CaptureParams params_;
    DesktopRect captureRect_;
    bool grabbed_ = false;  // a grab worked since Start: the grabber's pixels are a picture
    std::unique_ptr<qjx11::X11Display> display_;
    std::unique_ptr<qjx11::X11ScreenGrabber> grabber_;
    std::unique_ptr<qjx11::X11CursorTracker> cursor_;
};

}  // namespace qjdc

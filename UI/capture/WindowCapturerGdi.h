// Captures one top-level window from its own off-screen picture, so covering windows
// do not show, optionally with the pointer. A window that exists but is not shown
// (minimised, on another desktop) gives black 64 × 64 pictures at the normal rate; a
// window that was closed gives no pictures at all.
#pragma once

#include <memory>
#include <vector>

#include "DesktopCapturerImpl.h"
#include "DesktopTypes.h"

namespace qjx11 {
class X11Display;
class X11WindowGrabber;
class X11CursorTracker;
}  // namespace qjx11

namespace qjdc {

class WindowCapturerGdi : public DesktopCapturerImpl {
public:
    static constexpr int kHiddenSize = 64;

    WindowCapturerGdi();
    ~WindowCapturerGdi() override;

    int Start(const CaptureParams& params) override;
    void Stop() override;

protected:
    void CaptureOne() override;

private:
    void Release();

    WindowHandle hwnd_ = 0;
    CaptureParams params_;
    std::vector<uint8_t> hiddenPicture_;  // kHiddenSize² black BGRA pixels
    std::unique_ptr<qjx11::X11Display> display_;
    std::unique_ptr<qjx11::X11WindowGrabber> grabber_;
    std::unique_ptr<qjx11::X11CursorTracker> cursor_;
};

}  // namespace qjdc

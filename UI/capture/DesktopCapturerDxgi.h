// Captures one whole monitor through MIT-SHM and draws the pointer into each picture
// itself. The automatic capturer uses it for a whole single monitor and falls back to
// DesktopCapturerGdi when its Start fails. Messages go to standard error.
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

class DesktopCapturerDxgi : public DesktopCapturerImpl {
public:
    DesktopCapturerDxgi();
    ~DesktopCapturerDxgi() override;

    int Start(const CaptureParams& params) override;
    void Stop() override;

    // The monitor being captured, in virtual-desktop coordinates.
    DesktopRect outputRect() const { return outputRect_; }

protected:
    void CaptureOne() override;

private:
    // Looks the monitor up again and sets up the grab; 0 on success, a negative code otherwise.
    int InitDuplication(int index);
    void Release();

    int acquireTimeoutMs_ = 0;
    int outputIndex_ = 0;
    DesktopRect outputRect_;
    bool captureCursor_ = true;
    bool duplicated_ = false;
    std::unique_ptr<qjx11::X11Display> display_;
    std::unique_ptr<qjx11::X11ScreenGrabber> grabber_;
    std::unique_ptr<qjx11::X11CursorTracker> cursor_;
};

}  // namespace qjdc

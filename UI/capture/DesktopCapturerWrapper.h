// The automatic capturer: a whole single monitor goes through the shared-memory
// duplication capturer when the X server offers MIT-SHM; the whole virtual desktop, any
// rectangle, and a failed duplication set-up go through DesktopCapturerGdi.
#pragma once

#include <memory>

#include "DesktopCapturer.h"

namespace qjdc {

class DesktopCapturerWrapper : public DesktopCapturer {
public:
    DesktopCapturerWrapper() = default;
    ~DesktopCapturerWrapper() override;

    void SetCallback(DesktopCaptureCallback* callback) override;
    int Start(const CaptureParams& params) override;
    void Stop() override;

    // The capturer in use (null when idle); lets callers see which path was chosen.
    DesktopCapturer* inner() const { return inner_.get(); }

private:
    std::unique_ptr<DesktopCapturer> inner_;
    DesktopCaptureCallback* callback_ = nullptr;
};

}  // namespace qjdc

#include "DesktopCapturerWrapper.h"

#include "DesktopCapturerDxgi.h"
#include "DesktopCapturerGdi.h"
#include "ScreenEnumeration.h"

namespace qjdc {

DesktopCapturerWrapper::~DesktopCapturerWrapper() { inner_.reset(); }

void DesktopCapturerWrapper::SetCallback(DesktopCaptureCallback* callback) {
    callback_ = callback;
    if (inner_) inner_->SetCallback(callback);
}

int DesktopCapturerWrapper::Start(const CaptureParams& params) {
    // A capture already running ends first; otherwise a second Start would keep the old
    // one and still report success.
    inner_.reset();
    const bool wholeRect = params.left >= params.right || params.top >= params.bottom;
    if (IsFastCaptureAvailable() && params.source != -1 && wholeRect) {
        inner_.reset(new DesktopCapturerDxgi);
        inner_->SetCallback(callback_);
        if (inner_->Start(params) != kStarted) inner_.reset();
    }
    if (!inner_) {
        inner_.reset(new DesktopCapturerGdi);
        inner_->SetCallback(callback_);
        return inner_->Start(params);
    }
    return kStarted;
}

void DesktopCapturerWrapper::Stop() { inner_.reset(); }

}  // namespace qjdc

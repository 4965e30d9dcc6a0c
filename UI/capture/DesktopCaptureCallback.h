#pragma once

#include "CaptureFrame.h"

namespace qjdc {

// Receives every picture on the capturer's own thread, one at a time. Must outlive
// the capturing: owners destroy the capturer before the callback.
class DesktopCaptureCallback {
public:
    virtual ~DesktopCaptureCallback() = default;
    virtual void OnFrame(const CaptureFrame& frame) = 0;
};

}  // namespace qjdc

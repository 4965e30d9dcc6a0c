// The capture interface. Calling order: SetCallback, then Start; Stop or destruction
// ends capturing and waits for the capture thread, so no callback runs after they
// return; Start may be called again after Stop.
#pragma once

#include "CaptureParams.h"
#include "DesktopCaptureCallback.h"

namespace qjdc {

class DesktopCapturer {
public:
    // Start results.
    static constexpr int kStarted = 0;
    static constexpr int kSetupFailed = -1;     // no capturer could be set up
    static constexpr int kDisplayNotFound = -2; // unknown display or an empty display rectangle
    static constexpr int kBadFormat = -3;       // format neither 0 nor 1

    virtual ~DesktopCapturer() = default;
    // Not owned; may be null.
    virtual void SetCallback(DesktopCaptureCallback* callback) = 0;
    virtual int Start(const CaptureParams& params) = 0;
    virtual void Stop() = 0;
};

}  // namespace qjdc

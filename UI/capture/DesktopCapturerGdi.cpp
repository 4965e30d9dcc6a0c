#include "DesktopCapturerGdi.h"

#include <string>

#include "CursorPainter.h"
#include "ScreenEnumeration.h"
#include "X11CursorTracker.h"
#include "X11Display.h"
#include "X11ScreenGrabber.h"

namespace qjdc {

DesktopCapturerGdi::DesktopCapturerGdi() {
    params_.source = -1;
    params_.format = 0;
    params_.fps = 30;
    params_.captureCursor = true;
}

DesktopCapturerGdi::~DesktopCapturerGdi() { DesktopCapturerGdi::Stop(); }

bool DesktopCapturerGdi::UsesShm() const { return grabber_ && grabber_->usesShm(); }

int DesktopCapturerGdi::Start(const CaptureParams& params) {
    if (params.format != 0 && params.format != 1) return kBadFormat;
    if (!ValidFps(params.fps)) return kSetupFailed;
    DesktopRect rect{params.left, params.top, params.right, params.bottom};
    if (rect.empty()) {
        std::wstring key;
        if (!GetScreenDeviceKey(params.source, &key)) return kDisplayNotFound;
        rect = GetScreenRect(params.source, key);
        if (rect.empty()) return kDisplayNotFound;
    }
    Stop();
    captureRect_ = rect;
    grabbed_ = false;

    display_ = qjx11::X11Display::Open();
    if (!display_) {
        Release();
        return kSetupFailed;
    }
    grabber_.reset(new qjx11::X11ScreenGrabber(*display_));
    if (!grabber_->Prepare(rect, true)) {
        Release();
        return kSetupFailed;
    }
    // Only a tracker that is read every picture may listen for shape changes: unread
    // notifications would pile up in the connection's queue.
    if (params.captureCursor) cursor_.reset(new qjx11::X11CursorTracker(*display_));

    params_ = params;
    params_.format = 1;
    const int result = DesktopCapturerImpl::Start(params_);
    if (result != kStarted) Release();
    return result;
}

void DesktopCapturerGdi::Stop() {
    DesktopCapturerImpl::Stop();
    Release();
}

void DesktopCapturerGdi::Release() {
    cursor_.reset();
    grabber_.reset();
    display_.reset();
    captureRect_ = DesktopRect{};
}

void DesktopCapturerGdi::CaptureOne() {
    // A failed grab (the desktop changed size) hands out the previous pixels again; before
    // the first grab that worked there are none, only memory that was never filled, and
    // nothing is handed out.
    if (grabber_->Grab()) {
        grabbed_ = true;
    } else if (!grabbed_) {
        return;
    }
    uint8_t* pixels = grabber_->data();
    const int width = grabber_->width();
    const int height = grabber_->height();
    if (cursor_ && cursor_->Update()) {
        CursorPainter::DrawPointer(pixels, grabber_->stride(), width, height, cursor_->image(),
                                   cursor_->x() - captureRect_.left, cursor_->y() - captureRect_.top);
    }
    Deliver(pixels, grabber_->stride(), width, height);
}

}  // namespace qjdc

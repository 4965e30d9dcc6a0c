/*
 * Runs a paced capture of one window. Start opens a display, attaches a window grabber and, when
 * asked, a pointer tracker, then starts the base thread, which calls CaptureOne at the requested
 * rate. Stop joins that thread before Release frees the grabber, so CaptureOne never runs against
 * freed objects.
 */
#include "WindowCapturerGdi.h"

#include <cstdio>

#include "CursorPainter.h"
#include "X11CursorTracker.h"
#include "X11Display.h"
#include "X11WindowGrabber.h"

namespace qjdc {

// The hidden picture is 64 × 64 × 4 = 16384 zero bytes, the black BGRA picture sent while the
// window is not shown.
WindowCapturerGdi::WindowCapturerGdi() : hiddenPicture_(kHiddenSize * kHiddenSize * 4, 0) {
    params_.source = -1;
    params_.format = 0;
    params_.fps = 30;
    params_.captureCursor = true;
}

WindowCapturerGdi::~WindowCapturerGdi() { WindowCapturerGdi::Stop(); }

int WindowCapturerGdi::Start(const CaptureParams& params) {
    if (params.format != 0 && params.format != 1) {
        std::fprintf(stderr, "gdi only support bgra32\n");
        return kBadFormat;
    }
    // A running capture ends before a new display is opened; an invalid fps then fails with
    // everything already released.
    Stop();
    if (!ValidFps(params.fps)) return kSetupFailed;
    hwnd_ = static_cast<WindowHandle>(params.source);
    display_ = qjx11::X11Display::Open();
    if (!display_) return kSetupFailed;
    grabber_.reset(new qjx11::X11WindowGrabber(*display_));
    grabber_->Attach(hwnd_);
    // Only a tracker that is read every picture may listen for shape changes: unread
    // notifications would pile up in the connection's queue.
    if (params.captureCursor) cursor_.reset(new qjx11::X11CursorTracker(*display_));
    params_ = params;
    // Format 0 is accepted and recorded as 1, the only layout Deliver reports.
    params_.format = 1;
    const int result = DesktopCapturerImpl::Start(params_);
    // Thread creation can fail after the display was opened, so the objects are freed again.
    if (result != kStarted) Release();
    return result;
}

void WindowCapturerGdi::Stop() {
    DesktopCapturerImpl::Stop();
    Release();
}

void WindowCapturerGdi::Release() {
    cursor_.reset();
    grabber_.reset();
    display_.reset();
}

void WindowCapturerGdi::CaptureOne() {
    using Result = qjx11::X11WindowGrabber::Result;
    const Result result = grabber_->Grab();
    // A closed window or a failed grab skips this tick with no picture; the thread keeps running
    // and tries again at the next interval.
    if (result == Result::kGone || result == Result::kFailed) return;
    if (result == Result::kNotViewable || grabber_->windowRect().empty()) {
        Deliver(hiddenPicture_.data(), kHiddenSize * 4, kHiddenSize, kHiddenSize);
        return;
    }
    uint8_t* pixels = grabber_->data();
    const auto& rect = grabber_->windowRect();
    if (cursor_ && cursor_->Update()) {
        // Relative to the origin of the grabbed picture, so the pointer lands where it is
        // over the window.
        CursorPainter::DrawPointer(pixels, grabber_->stride(), rect.width(), rect.height(), cursor_->image(),
                                   cursor_->x() - rect.left, cursor_->y() - rect.top);
    }
    Deliver(pixels, grabber_->stride(), rect.width(), rect.height());
}

}  // namespace qjdc

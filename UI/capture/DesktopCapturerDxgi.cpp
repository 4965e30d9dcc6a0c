/*
 * Captures one monitor through shared-memory X11 grabs and paints the pointer itself. Start checks
 * format and rate, opens the display, creates the tracker when asked and sets up the grabber
 * through InitDuplication, then lets DesktopCapturerImpl pace calls to CaptureOne. Each tick
 * grabs, draws the pointer if it lies on this monitor, and delivers; a lost grabber is rebuilt on
 * later ticks.
 */
#include "DesktopCapturerDxgi.h"

#include <cstdio>

#include "CursorPainter.h"
#include "X11CursorTracker.h"
#include "X11Display.h"
#include "X11ScreenGrabber.h"

namespace qjdc {
namespace {

constexpr int kErrorNoOutput = -2;
constexpr int kErrorNoMemory = -3;
constexpr int kErrorGrab = -4;

}  // namespace

DesktopCapturerDxgi::DesktopCapturerDxgi() = default;

DesktopCapturerDxgi::~DesktopCapturerDxgi() { DesktopCapturerDxgi::Stop(); }

int DesktopCapturerDxgi::Start(const CaptureParams& params) {
    if (params.format != 0 && params.format != 1) {
        std::fprintf(stderr, "dxgi only support bgra32\n");
        return kBadFormat;
    }
    // Ends any earlier capture first, so Start may be called on a running capturer.
    Stop();
    if (!ValidFps(params.fps)) return kSetupFailed;
    acquireTimeoutMs_ = 1000 / params.fps;

    display_ = qjx11::X11Display::Open();
    if (!display_ || !display_->HasShm()) {
        std::fprintf(stderr, "Failed to open a display with shared-memory capture\n");
        Release();
        return kSetupFailed;
    }
    // Only a tracker that is read every picture may listen for shape changes: unread
    // notifications would pile up in the connection's queue.
    if (params.captureCursor) cursor_.reset(new qjx11::X11CursorTracker(*display_));
    captureCursor_ = params.captureCursor;
    if (InitDuplication(params.source) != 0) {
        Release();
        return kSetupFailed;
    }
    CaptureParams started = params;
    // The base always sees format 1, whether 0 or 1 was asked for.
    started.format = 1;
    const int result = DesktopCapturerImpl::Start(started);
    std::fprintf(stderr, "dxgi init result: %d\n", result);
    if (result != kStarted) Release();
    return result;
}

int DesktopCapturerDxgi::InitDuplication(int index) {
    duplicated_ = false;
    grabber_.reset();
    // The monitor list is read afresh each call, so a rebuild after the layout changed can find
    // the index gone and fail.
    const auto monitors = display_->Monitors();
    if (index < 0 || static_cast<size_t>(index) >= monitors.size()) {
        std::fprintf(stderr, "Failed to get specified output, Error: %d\n", kErrorNoOutput);
        return kErrorNoOutput;
    }
    const auto& rect = monitors[index].rect;
    outputRect_ = rect;
    grabber_.reset(new qjx11::X11ScreenGrabber(*display_));
    // A grabber without shared memory is refused rather than kept.
    if (!grabber_->Prepare(rect, true) || !grabber_->usesShm()) {
        std::fprintf(stderr, "Failed to get duplicate output, Error: %d\n", kErrorNoMemory);
        grabber_.reset();
        return kErrorNoMemory;
    }
    outputIndex_ = index;
    duplicated_ = true;
    return 0;
}

void DesktopCapturerDxgi::Stop() {
    DesktopCapturerImpl::Stop();
    Release();
}

void DesktopCapturerDxgi::Release() {
    // The grabber and tracker were built on display_, so they go before it.
    grabber_.reset();
    cursor_.reset();
    display_.reset();
    duplicated_ = false;
    outputRect_ = DesktopRect{};
}

void DesktopCapturerDxgi::CaptureOne() {
    if (!duplicated_) {
        // A tick without a grabber only tries to rebuild it; nothing is delivered until a later
        // tick.
        InitDuplication(outputIndex_);
        return;
    }
    // Every tick grabs afresh (about a millisecond at 1080p), so a still screen keeps its
    // steady rate and the pointer is drawn once over clean pixels.
    if (!grabber_->Grab()) {
        std::fprintf(stderr, "Failed to AcquireNextFrame, Error: %d\n", kErrorGrab);
        InitDuplication(outputIndex_);
        return;
    }
    uint8_t* pixels = grabber_->data();
    const int width = grabber_->width();
    const int height = grabber_->height();
    if (cursor_ && cursor_->Update()) {
        const auto& image = cursor_->image();
        const int x = cursor_->x();
        const int y = cursor_->y();
        // The pointer position is desktop-wide: on a monitor whose left edge is 1920, x 2000 is
        // drawn at column 80, and a pointer on another monitor is not drawn.
        if (image.width > 0 && x >= outputRect_.left && x < outputRect_.right && y >= outputRect_.top &&
            y < outputRect_.bottom) {
            CursorPainter::DrawPointer(pixels, grabber_->stride(), width, height, image, x - outputRect_.left,
                                       y - outputRect_.top);
        }
    }
    Deliver(pixels, grabber_->stride(), width, height);
}

}  // namespace qjdc

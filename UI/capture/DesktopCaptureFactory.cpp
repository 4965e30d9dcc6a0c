/*
 * Maps a kind number to a concrete capturer and hands ownership to the caller.
 */
#include "DesktopCaptureFactory.h"

#include "DesktopCapturerDxgi.h"
#include "DesktopCapturerGdi.h"
#include "DesktopCapturerWrapper.h"
#include "WindowCapturerGdi.h"

namespace qjdc {

std::unique_ptr<DesktopCapturer> CreateDesktopCapturer(int kind) {
    switch (kind) {
        case 1:
            return std::unique_ptr<DesktopCapturer>(new DesktopCapturerGdi);
        case 2:
            return std::unique_ptr<DesktopCapturer>(new DesktopCapturerDxgi);
        default:
            // Kind 0 and any unlisted value get the automatic wrapper.
            return std::unique_ptr<DesktopCapturer>(new DesktopCapturerWrapper);
    }
}

std::unique_ptr<DesktopCapturer> CreateWindowCapturer(int kind) {
    // Kinds other than 0 or 1 give null, which callers must check before use.
    if (kind == 0 || kind == 1) return std::unique_ptr<DesktopCapturer>(new WindowCapturerGdi);
    return nullptr;
}

}  // namespace qjdc

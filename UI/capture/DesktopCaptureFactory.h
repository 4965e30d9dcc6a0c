// Factories of the capturers. The push stream asks for kind 0 (automatic desktop
// capturer, window capturer); the source chooser's preview for kind 1.
#pragma once

#include <memory>

#include "DesktopCapturer.h"

namespace qjdc {

// 1: DesktopCapturerGdi; 2: DesktopCapturerDxgi; any other kind: DesktopCapturerWrapper.
std::unique_ptr<DesktopCapturer> CreateDesktopCapturer(int kind);
// WindowCapturerGdi for kind 0 or 1; null for any other kind.
std::unique_ptr<DesktopCapturer> CreateWindowCapturer(int kind);

}  // namespace qjdc

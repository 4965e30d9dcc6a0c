// Small value types of the capture interface.
#pragma once

#include <cstdint>

namespace qjdc {

// A rectangle in virtual-desktop pixels (the X root window); right and bottom are
// exclusive. {0, 0, 0, 0} stands for "not found".
struct DesktopRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return left >= right || top >= bottom; }
};

// A top-level window (an X window id; it fits CaptureParams::source).
using WindowHandle = uint32_t;

}  // namespace qjdc

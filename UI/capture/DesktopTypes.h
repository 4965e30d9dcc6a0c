// Small value types of the capture interface.
#pragma once

#include <cstdint>

#include "X11Types.h"

namespace qjdc {

// A rectangle in virtual-desktop pixels (the X root window); right and bottom are
// exclusive. {0, 0, 0, 0} stands for "not found". The platform layer's own rectangle, so
// rectangles pass between the two unchanged.
using DesktopRect = qjx11::PixelRect;

// A top-level window (an X window id; it fits CaptureParams::source).
using WindowHandle = uint32_t;

}  // namespace qjdc

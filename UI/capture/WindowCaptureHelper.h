// Decides whether a top-level window can be shown to a capture: the filters of the
// window list, and the "black picture" test of the window capturer.
#pragma once

#include "X11Types.h"

namespace qjdc {

class WindowCaptureHelper {
public:
    // Hidden by the window manager (minimised or on another desktop).
    static bool IsWindowCloaked(const qjx11::TopLevelWindow& window);
    static bool IsWindowOnCurrentDesktop(const qjx11::TopLevelWindow& window);
    // Shown, not minimised, on the current desktop and not cloaked.
    static bool IsWindowVisibleOnCurrentDesktop(const qjx11::TopLevelWindow& window);
};

}  // namespace qjdc

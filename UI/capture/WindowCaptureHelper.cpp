/*
 * Tests that read only a window's flags as listed by the X11 layer; visible means viewable, not
 * minimised and on the current desktop.
 */
#include "WindowCaptureHelper.h"

namespace qjdc {

bool WindowCaptureHelper::IsWindowCloaked(const qjx11::TopLevelWindow& window) {
    return window.minimised || !window.onCurrentDesktop;
}

bool WindowCaptureHelper::IsWindowOnCurrentDesktop(const qjx11::TopLevelWindow& window) {
    return window.onCurrentDesktop;
}

bool WindowCaptureHelper::IsWindowVisibleOnCurrentDesktop(const qjx11::TopLevelWindow& window) {
    return window.viewable && !window.minimised && IsWindowOnCurrentDesktop(window) && !IsWindowCloaked(window);
}

}  // namespace qjdc

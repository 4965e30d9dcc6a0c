#include "KeyboardFocus.h"

#include <QX11Info>

#include <xcb/xcb.h>

namespace KeyboardFocus {

bool GiveTo(unsigned long windowId) {
    xcb_connection_t* connection = QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
    if (!connection || windowId == 0)
        return false;
    // Sent on Qt's own connection, so it follows Qt's request to map the window.
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(windowId), XCB_CURRENT_TIME);
    xcb_flush(connection);
    return true;
}

}  // namespace KeyboardFocus

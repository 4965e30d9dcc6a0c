/*
 * Asks the X server, over Qt's XCB connection, whether the selection named after this
 * application's screen (screen 0 gives _NET_WM_CM_S0) has an owner. Any missing piece (not X11, no
 * connection, no reply) yields false.
 */
#include "CompositingManager.h"

#include <QByteArray>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>

bool CompositingManagerRunning()
{
    if (!QX11Info::isPlatformX11()) return false;
    xcb_connection_t* connection = QX11Info::connection();
    if (!connection) return false;
    // A compositing manager owns the selection _NET_WM_CM_S<screen>.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(QX11Info::appScreen());
    // only_if_exists is 1, so an atom nobody created comes back as XCB_ATOM_NONE instead of being
    // made; no manager can own it then.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, name.size(), name.constData()), nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    // XCB replies are allocated for the caller, hence the free right after the field is read.
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner) return false;
    const bool running = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return running;
}

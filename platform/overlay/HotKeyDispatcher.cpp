#include "HotKeyDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QX11Info>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "GlobalShortcut.h"

namespace {

// Caps Lock and Num Lock change the state bits of a press; the grab is made
// for every combination of them so that the key works with either on.
const unsigned int kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
const unsigned int kRelevantMods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

unsigned long KeySymFor(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + (key - Qt::Key_A);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Escape: return XK_Escape;
    case Qt::Key_Tab: return XK_Tab;
    case Qt::Key_Backspace: return XK_BackSpace;
    case Qt::Key_Return: return XK_Return;
    case Qt::Key_Enter: return XK_KP_Enter;
    case Qt::Key_Insert: return XK_Insert;
    case Qt::Key_Delete: return XK_Delete;
    case Qt::Key_Pause: return XK_Pause;
    case Qt::Key_Print: return XK_Print;
    case Qt::Key_Home: return XK_Home;
    case Qt::Key_End: return XK_End;
    case Qt::Key_Left: return XK_Left;
    case Qt::Key_Up: return XK_Up;
    case Qt::Key_Right: return XK_Right;
    case Qt::Key_Down: return XK_Down;
    case Qt::Key_PageUp: return XK_Page_Up;
    case Qt::Key_PageDown: return XK_Page_Down;
    default: break;
    }
    // Printable Latin-1 keys share their code with the key sym.
    if (key >= 0x20 && key <= 0xff)
        return static_cast<unsigned long>(key);
    return NoSymbol;
}

xcb_window_t GrabRoot() {
    return static_cast<xcb_window_t>(QX11Info::appRootWindow());
}

}  // namespace

HotKeyDispatcher& HotKeyDispatcher::Instance() {
    // Never destroyed: the event filter must outlive every shortcut, which
    // may be freed as late as the application's own destruction.
    static HotKeyDispatcher* instance = new HotKeyDispatcher;
    return *instance;
}

bool HotKeyDispatcher::Translate(int combination, unsigned int& keycode, unsigned int& modifiers) {
    if (!QX11Info::isPlatformX11() || !QX11Info::display())
        return false;
    const int key = combination & ~Qt::KeyboardModifierMask;
    const unsigned long sym = KeySymFor(key);
    if (sym == NoSymbol)
        return false;
    keycode = XKeysymToKeycode(QX11Info::display(), sym);
    if (keycode == 0)
        return false;
    modifiers = 0;
    if (combination & Qt::ShiftModifier)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (combination & Qt::ControlModifier)
        modifiers |= XCB_MOD_MASK_CONTROL;
    if (combination & Qt::AltModifier)
        modifiers |= XCB_MOD_MASK_1;
    if (combination & Qt::MetaModifier)
        modifiers |= XCB_MOD_MASK_4;
    return true;
}

bool HotKeyDispatcher::Grab(GlobalShortcut* owner, unsigned int keycode, unsigned int modifiers) {
    xcb_connection_t* connection = QX11Info::connection();
    if (!connection)
        return false;
    // Another shortcut of this process on the same key would get its presses
    // too; X would not refuse it since the grab belongs to the same client.
    for (const Entry& entry : m_entries) {
        if (entry.owner && entry.keycode == keycode && entry.modifiers == modifiers)
            return false;
    }
    bool ok = true;
    int granted = 0;
    for (unsigned int lock : kLockVariants) {
        xcb_void_cookie_t cookie = xcb_grab_key_checked(connection, 1, GrabRoot(), static_cast<uint16_t>(modifiers | lock),
                                                        static_cast<xcb_keycode_t>(keycode), XCB_GRAB_MODE_ASYNC,
                                                        XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(connection, cookie);
        if (error) {
            std::free(error);
            ok = false;
            break;
        }
        ++granted;
    }
    if (!ok) {
        for (int i = 0; i < granted; ++i)
            xcb_ungrab_key(connection, static_cast<xcb_keycode_t>(keycode), GrabRoot(),
                           static_cast<uint16_t>(modifiers | kLockVariants[i]));
        xcb_flush(connection);
        return false;
    }
    xcb_flush(connection);
    if (!m_installed && QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_installed = true;
    }
    m_entries.append(Entry{owner, keycode, modifiers});
    return true;
}

void HotKeyDispatcher::Ungrab(GlobalShortcut* owner, unsigned int keycode, unsigned int modifiers) {
    for (int i = m_entries.size() - 1; i >= 0; --i) {
        const Entry& entry = m_entries.at(i);
        if (entry.owner.isNull() || (entry.owner == owner && entry.keycode == keycode && entry.modifiers == modifiers))
            m_entries.removeAt(i);
    }
    xcb_connection_t* connection = QX11Info::connection();
    if (!connection)
        return;
    for (unsigned int lock : kLockVariants)
        xcb_ungrab_key(connection, static_cast<xcb_keycode_t>(keycode), GrabRoot(),
                       static_cast<uint16_t>(modifiers | lock));
    xcb_flush(connection);
}

bool HotKeyDispatcher::nativeEventFilter(const QByteArray& eventType, void* message, long* result) {
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    const unsigned int mods = press->state & kRelevantMods;
    bool handled = false;
    for (const Entry& entry : m_entries) {
        if (!entry.owner || entry.keycode != press->detail || entry.modifiers != mods)
            continue;
        // Queued: a receiver may free the shortcut or open windows, which
        // must not happen inside the native event dispatch.
        QMetaObject::invokeMethod(entry.owner.data(), "activated", Qt::QueuedConnection);
        handled = true;
    }
    if (handled && result)
        *result = 0;
    return handled;
}

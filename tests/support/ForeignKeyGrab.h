// Another X client holding a key on the root window, as a second program
// would: a program that asks for the same key afterwards is refused.
// Opens its own connection to DISPLAY. Users link libX11.
#pragma once

#include <X11/Xlib.h>

namespace qjtest {

class ForeignKeyGrab {
public:
    // keysym as XStringToKeysym spells it ("b", "F12"); modifiers an X mask
    // (ControlMask, Mod1Mask).
    ForeignKeyGrab(const char* keysym, unsigned int modifiers) : display_(XOpenDisplay(nullptr)) {
        if (!display_)
            return;
        keycode_ = XKeysymToKeycode(display_, XStringToKeysym(keysym));
        modifiers_ = modifiers;
        XGrabKey(display_, keycode_, modifiers_, DefaultRootWindow(display_), True, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
    }
    ~ForeignKeyGrab() {
        if (display_) {
            XUngrabKey(display_, keycode_, modifiers_, DefaultRootWindow(display_));
            XCloseDisplay(display_);
        }
    }
    ForeignKeyGrab(const ForeignKeyGrab&) = delete;
    ForeignKeyGrab& operator=(const ForeignKeyGrab&) = delete;

    bool ok() const { return display_ && keycode_ != 0; }

private:
    Display* display_;
    unsigned int keycode_ = 0;
    unsigned int modifiers_ = 0;
};

}  // namespace qjtest

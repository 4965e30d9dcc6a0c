// Collects the X errors of one connection while it lives instead of letting Xlib's
// default handler end the process (a window destroyed under a capture is routine).
// The handler is process-wide, so the traps of all connections share one table.
#pragma once

#include <X11/Xlib.h>

namespace qjx11 {

class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Connections of the capture layer: an error on them that no trap is waiting for is
    // written to standard error instead of reaching Xlib's default handler, which would
    // end the process.
    static void Adopt(Display* display);
    static void Release(Display* display);

    // Waits for the server to process every request sent so far and gives the first
    // error code seen since the trap started (0 when none).
    int Sync();

private:
    Display* display_;
};

}  // namespace qjx11

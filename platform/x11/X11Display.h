// One connection to the X server. Each capture thread owns its own connection, so no
// two threads ever share one; the enumeration calls open a short-lived one.
#pragma once

#include <memory>
#include <vector>

#include "X11Types.h"

struct _XDisplay;

namespace qjx11 {

class X11Display {
public:
    // Connects to $DISPLAY; null when there is no X server.
    static std::unique_ptr<X11Display> Open();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    _XDisplay* native() const { return display_; }

    // The MIT-SHM path works on this connection (a local server that accepts our segments).
    bool HasShm();
    bool HasComposite() const { return hasComposite_; }
    bool HasFixes() const { return hasFixes_; }
    int FixesEventBase() const { return fixesEventBase_; }

    // The whole root window.
    PixelRect DesktopRect() const;
    // RandR monitors in the server's order; without RandR the root window as one monitor.
    std::vector<MonitorInfo> Monitors() const;
    // The window manager's client list; without a window manager the root's mapped children.
    std::vector<TopLevelWindow> Windows() const;

private:
    explicit X11Display(_XDisplay* display);

    _XDisplay* display_;
    int shmState_ = -1;  // -1 not probed yet, 0 no, 1 yes
    bool hasComposite_ = false;
    bool hasFixes_ = false;
    int fixesEventBase_ = 0;
};

}  // namespace qjx11

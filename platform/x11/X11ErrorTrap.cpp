#include "X11ErrorTrap.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace qjx11 {
namespace {

std::mutex g_trapLock;
std::map<Display*, int> g_trapped;  // first error code per trapped connection
std::set<Display*> g_adopted;
XErrorHandler g_previous = nullptr;

int TrapHandler(Display* display, XErrorEvent* event) {
    {
        std::lock_guard<std::mutex> guard(g_trapLock);
        auto it = g_trapped.find(display);
        if (it != g_trapped.end()) {
            if (it->second == 0) it->second = event->error_code;
            return 0;
        }
        if (g_adopted.count(display)) {
            std::fprintf(stderr, "X error %d (request %d.%d) on a capture connection\n", event->error_code,
                         event->request_code, event->minor_code);
            return 0;
        }
    }
    // Errors of connections we do not trap (the toolkit's) go where they went before.
    return g_previous ? g_previous(display, event) : 0;
}

// Someone may have replaced the handler since we installed it: install it again.
// Called with g_trapLock held.
void InstallHandler() {
    XErrorHandler current = XSetErrorHandler(TrapHandler);
    if (current != TrapHandler) g_previous = current;
}

}  // namespace

void X11ErrorTrap::Adopt(Display* display) {
    std::lock_guard<std::mutex> guard(g_trapLock);
    InstallHandler();
    g_adopted.insert(display);
}

void X11ErrorTrap::Release(Display* display) {
    std::lock_guard<std::mutex> guard(g_trapLock);
    g_adopted.erase(display);
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
    std::lock_guard<std::mutex> guard(g_trapLock);
    InstallHandler();
    g_trapped[display_] = 0;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);
    std::lock_guard<std::mutex> guard(g_trapLock);
    g_trapped.erase(display_);
}

int X11ErrorTrap::Sync() {
    XSync(display_, False);
    std::lock_guard<std::mutex> guard(g_trapLock);
    return g_trapped[display_];
}

}  // namespace qjx11

#include "X11ErrorTrap.h"

#include <cstdio>
#include <algorithm>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace qjx11 {
namespace {

std::mutex g_trapLock;
// First error code per trapped connection. A short list, reserved once, so a trap
// around every grab does not allocate.
std::vector<std::pair<Display*, int>> g_trapped;

std::pair<Display*, int>* FindTrap(Display* display) {
    for (auto& entry : g_trapped) {
        if (entry.first == display) return &entry;
    }
    return nullptr;
}
std::set<Display*> g_adopted;
XErrorHandler g_previous = nullptr;

int TrapHandler(Display* display, XErrorEvent* event) {
    {
        std::lock_guard<std::mutex> guard(g_trapLock);
        if (auto* trap = FindTrap(display)) {
            if (trap->second == 0) trap->second = event->error_code;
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
    if (g_trapped.capacity() < 64) g_trapped.reserve(64);
    if (auto* trap = FindTrap(display_)) {
        trap->second = 0;
    } else {
        g_trapped.emplace_back(display_, 0);
    }
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);
    std::lock_guard<std::mutex> guard(g_trapLock);
    g_trapped.erase(std::remove_if(g_trapped.begin(), g_trapped.end(),
                                   [&](const std::pair<Display*, int>& entry) { return entry.first == display_; }),
                    g_trapped.end());
}

int X11ErrorTrap::Sync() {
    XSync(display_, False);
    std::lock_guard<std::mutex> guard(g_trapLock);
    auto* trap = FindTrap(display_);
    return trap ? trap->second : 0;
}

}  // namespace qjx11

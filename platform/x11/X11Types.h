// Plain values that the X11 layer hands to the capturers above it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qjx11 {

// A rectangle in root-window (virtual-desktop) pixels; right and bottom are exclusive.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return left >= right || top >= bottom; }
};

// The pointer's shape as premultiplied BGRA words (0xAARRGGBB), rows top-down.
struct CursorImage {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<uint32_t> pixels;
};

// One monitor of the desktop: its output name (stable while the layout does not change)
// and its place on the root window.
struct MonitorInfo {
    std::string key;
    PixelRect rect;
    bool primary = false;
};

// One top-level window as the window manager lists it.
struct TopLevelWindow {
    uint32_t id = 0;
    long pid = -1;            // -1 when the window does not say
    std::string title;        // UTF-8
    bool viewable = false;    // mapped, with all its ancestors
    bool minimised = false;   // iconic or hidden by the window manager
    bool onCurrentDesktop = true;
};

}  // namespace qjx11

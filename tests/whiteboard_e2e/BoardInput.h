// How the X server has the program's windows. Whether a window takes the pointer: the board lets
// clicks through to the programs below until a drawing tool is picked, and the
// program changes that only once it has handled the click on the tool. X input
// sent at once after that click may reach the window below instead, however
// soon the test sends it; so a test waits for the board to take the pointer.
#pragma once

#include <string>

namespace wbe2e {

// The rectangles of window's input region (xdotool's decimal id): 0 while
// every click goes through it, -1 when it cannot be read.
int InputRegionRects(const std::string& windowId);

// Whether the X server stacks top-level window upper above lower (both children of
// the root, as windows past the window manager are); false when either is not one.
bool StackedAbove(double upper, double lower);

}  // namespace wbe2e

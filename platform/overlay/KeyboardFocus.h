#pragma once

// The keyboard for a top-level window the window manager does not handle.
namespace KeyboardFocus {

// Hands windowId (QWidget::winId(), already mapped) the keyboard focus at
// once. Qt's own request carries the time of the last event it saw, which
// the X server ignores when another program took the focus since; a window
// opened by a hot key or clicked must get the keys all the same. False
// without an X display.
bool GiveTo(unsigned long windowId);

}  // namespace KeyboardFocus

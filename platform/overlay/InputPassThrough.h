#pragma once

// Pointer pass-through for a top-level window: while on, clicks and moves go
// to whatever lies below the window, but the window stays visible.
namespace InputPassThrough {

// windowId is the native id (QWidget::winId()). Returns false when the window
// system cannot do it (no display, no shape support).
bool Set(unsigned long windowId, bool passThrough);

// Number of rectangles in the window's input region; 0 means every click
// passes through. -1 when it cannot be read.
int InputRegionRectCount(unsigned long windowId);

}  // namespace InputPassThrough

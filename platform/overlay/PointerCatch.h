#pragma once

// The pointer for a top-level window that shows only part of itself (see
// BoundingShape): while held, every press, move and release that no other
// window of this program takes goes to the window, wherever the pointer is,
// and the pointer shows the window's cursor there. Windows of this program
// (a tool bar, a menu) keep their own pointer events.
//
// The hold is the display's pointer grab. Another program holding the
// pointer makes Hold fail; a pop-up of this program takes the grab over and
// ends it when it closes, so the owner holds again after that.
namespace PointerCatch {

// windowId is the native id (QWidget::winId()) of a mapped window. False
// when the display refused (the pointer is held by another program, the
// window is not viewable) or there is no display.
bool Hold(unsigned long windowId);
// Lets the pointer go, when this program holds it.
void Release();

}  // namespace PointerCatch

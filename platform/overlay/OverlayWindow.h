#pragma once

#include <Qt>

class QScreen;
class QWidget;

// Windows that float over the see-through board. The board covers the whole
// screen above every ordinary window, so everything that must show above it
// (the tool bar, the tool windows, pinned pictures) bypasses the window
// manager as the board does: no frame, never raised or moved by it, stacked
// in the order this program maps and raises them.
//
// The window manager gives such windows no keyboard focus; a window that
// wants keys (text on the board, a hot-key edit, Escape) asks for it itself.
namespace OverlayWindow {

// Flags for an overlay window: base plus frameless, stay-on-top and bypass.
Qt::WindowFlags Flags(Qt::WindowFlags base = Qt::Tool);

// Sets Flags(base) on window. With takesKeys the window also asks for the
// keyboard whenever it is shown or clicked, which a managed window gets
// from the window manager.
void Prepare(QWidget* window, Qt::WindowFlags base = Qt::Tool, bool takesKeys = false);

// Covers screen (the primary screen when null) with window and shows it.
void ShowCovering(QWidget* window, QScreen* screen = nullptr);

// Moves window to the middle of screen (the primary screen when null).
void Centre(QWidget* window, QScreen* screen = nullptr);

// Gives window the keyboard focus (the focus follows it, not the pointer).
void TakeKeyboard(QWidget* window);

// A see-through window whose content is one panel (a descendant) with a
// shadow or margin around it. Without a compositing manager see-through
// pixels show black, so the window then shows only the panel, its corners
// rounded by radius; with one it shows all of itself. Followed whenever the
// window is shown or the panel moves or changes size.
void ShowOnlyPanelWithoutCompositor(QWidget* window, QWidget* panel, int radius = 0);

}  // namespace OverlayWindow

#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWindow>

// Questions and requests about top-level windows that go past the toolkit to
// the display server and its window manager. On platforms without such a
// server the answers are "cannot tell" and the requests are refused or do
// nothing.
namespace WindowManager {

// Where the display server shows the top-left corner of window's native
// window right now, in device pixels of the whole desktop. False when it
// cannot tell (no native window, not on this kind of display). The toolkit's
// own idea can be stale: a window manager may place a window without telling.
bool DisplayedOrigin(WId window, QPoint* origin);

// Hands a move (no edges) or a resize by the given edges of window to the
// window manager, as a drag of the left button that was pressed at pointer
// (device pixels of the desktop) and is held now. The manager then follows
// the pointer until the button comes up, keeping the point pressed under the
// pointer. False when no window manager that takes such requests runs; the
// caller moves or resizes the window itself then.
bool BeginMoveResize(WId window, QPoint pointer, Qt::Edges edges);

// Withdraws a move or resize asked for with BeginMoveResize that the manager
// may not have taken up yet: when the button comes up before the manager
// holds the pointer, the manager would otherwise wait for a release that
// already happened and take the next press as part of the move. A manager
// that had begun puts the window back where its move or resize began.
void CancelMoveResize(WId window);

// Asks for window's native window to take geometry (device pixels of the
// desktop), whatever the toolkit believes it has now: after a cancelled move
// or resize the manager may have put it elsewhere without the toolkit
// having heard yet.
void RequestGeometry(WId window, const QRect& geometry);

// Makes picture (device pixels, from the window's top-left corner) what the
// display server fills window's native window with wherever the program has
// not drawn: a window mapped after this shows the picture the moment it
// appears, however long the program then takes to paint (a busy machine), with
// or without a compositing manager. False when it cannot (no native window,
// another kind of display, a depth other than 24 or 32 bits).
bool SetBackgroundPicture(WId window, const QImage& picture);

}  // namespace WindowManager

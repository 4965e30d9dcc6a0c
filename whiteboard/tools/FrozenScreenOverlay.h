#pragma once

#include <QRect>
#include <functional>

class QEvent;
class QPainter;
class QWidget;

// What the magnifier and the screenshot tool share: both sit full screen over
// a picture of the screen taken while they were hidden, and frame a region of
// it with four square handles.
class FrozenScreenOverlay {
public:
    // Above the board, outside the window manager, taking the keyboard.
    static void Prepare(QWidget* overlay);

    // Soft grey shadow that lifts a button off the frozen picture.
    static void AddButtonShadow(QWidget* button);

    // Orange frame around region with a white handle on each corner.
    static void PaintFrame(QPainter& painter, const QRect& region);
    // The same around the area whose outer edges are edges (corner points
    // between pixels, which need not fall on logical pixels).
    static void PaintFrame(QPainter& painter, const QRectF& edges);

    // On the overlay's activation, hides it, runs grab and shows it again;
    // grabbed stays set until the next deactivation so that re-showing does
    // not grab again, and grabbing keeps the deactivation our own hide
    // causes from clearing it. Returns true when the event was consumed.
    // grab may process events that delete overlay; grabbing must then live
    // in the overlay itself, as it is left untouched.
    static bool HandleActivation(QWidget* overlay, QEvent* event, bool& grabbed, bool& grabbing,
                                 const std::function<void()>& grab);

    // Takes the picture now, while the overlay is not yet on the screen, and
    // then covers the primary screen with it. Opened by a hot key while
    // another program is active, the overlay may never be activated, so the
    // first picture cannot wait for an activation.
    static void ShowOverScreen(QWidget* overlay, bool& grabbed, const std::function<void()>& grab);
};

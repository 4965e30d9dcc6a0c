#pragma once

#include <QImage>
#include <QSize>

class QScreen;

// The frozen picture behind the magnifier and the screenshot tool.
class PrimaryScreenGrab {
public:
    // The primary screen's whole desktop window as an image; null when the
    // platform gives no picture. Called right after the caller hid its own
    // full-screen window: without a compositor the windows under it must be
    // given a moment to repaint, or the picture would still show the caller.
    static QImage GrabAfterHide();
    // The same picture at once, for a caller not yet on the screen.
    static QImage GrabNow();
    // Width and height of the whole desktop (all screens).
    static QSize DesktopSize();

private:
    // In native pixels, its device pixel ratio the screen's scale.
    static QImage Picture(QScreen* screen);
};

// Drives the test X server's pointer and keyboard with xdotool, as a user
// would, while the calling GUI thread keeps handling its own events; and finds
// where the server really shows a widget (a window manager places managed
// windows itself, and the program may hear of it only later).
// Users link Qt Widgets and libX11.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include "PumpUntil.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>

namespace qjtest {

// Runs `xdotool args...`; true when it exited with 0 within timeoutMs.
inline bool XDo(const QStringList& args, int timeoutMs = 5000)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForStarted(timeoutMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(10)) {
        if (timer.elapsed() > timeoutMs) {
            process.kill();
            process.waitForFinished(1000);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Returns once this program has handled every event the X server sent it before
// the call (a round trip to the server, then its events): input xdotool gave has
// reached its widgets by then, and input it was not given will not come later.
// What this program asked of the server (a shape, a position) has been done too.
inline void HandleXEvents()
{
    // In from the server and handled; what that handling asked for goes out; a
    // second round trip makes sure the server has done it.
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    QGuiApplication::sync();
}

// Returns once the X server shows what every shown window of this program paints:
// they are painted now (a repaint Qt only scheduled waits for a timer of its own
// otherwise) and a round trip follows. Without a compositing manager the screen
// then shows them.
inline void PaintShownWindowsNow()
{
    HandleXEvents();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            window->repaint();
    }
    QGuiApplication::sync();
}

inline bool MoveTo(QPoint point)
{
    return XDo({"mousemove", "--sync", QString::number(point.x()), QString::number(point.y())});
}

// The pointer arrives from a little way off, as a hand moves it, so the
// window under it sees it enter even when it was mapped under a resting
// pointer; then repeat clicks of the left button.
inline bool ClickAt(QPoint point, int repeat = 1)
{
    return MoveTo(point + QPoint(7, 5)) && MoveTo(point) &&
           XDo({"click", "--repeat", QString::number(repeat), "--delay", "60", "1"});
}

// Press at from, move to to in two steps, release.
inline bool Drag(QPoint from, QPoint to)
{
    return MoveTo(from + QPoint(3, 3)) && MoveTo(from) && XDo({"mousedown", "1"}) && MoveTo((from + to) / 2) &&
           MoveTo(to) && XDo({"mouseup", "1"});
}

// Where the X server shows a top-level window's top-left corner.
inline QPoint ServerOrigin(QWidget* window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return QPoint();
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, window->winId(), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XCloseDisplay(display);
    return QPoint(x, y);
}

// Whether the window manager stacks top-level window upper above lower
// (_NET_CLIENT_LIST_STACKING); false when either is not in its list.
inline bool StackedAbove(QWidget* upper, QWidget* lower)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool above = false;
    const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", True);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (stacking != None &&
        XGetWindowProperty(display, DefaultRootWindow(display), stacking, 0, 4096, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
        // Bottom first.
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        long upperAt = -1, lowerAt = -1;
        for (unsigned long i = 0; i < count; ++i) {
            if (windows[i] == upper->winId())
                upperAt = static_cast<long>(i);
            if (windows[i] == lower->winId())
                lowerAt = static_cast<long>(i);
        }
        above = upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
    }
    if (data)
        XFree(data);
    XCloseDisplay(display);
    return above;
}

// Waits until the window is shown and the window manager has stopped placing it.
inline bool Settled(QWidget* window, int timeoutMs = 5000)
{
    QPoint last(-100000, -100000);
    int stable = 0;
    return PumpUntil(
        [&] {
            if (!window->windowHandle() || !window->windowHandle()->isExposed())
                return false;
            const QPoint now = ServerOrigin(window);
            stable = now == last ? stable + 1 : 0;
            last = now;
            return stable >= 5;
        },
        timeoutMs);
}

// The centre of a part of a widget (all of it by default) on the screen, in
// the server's (device) pixels: with Qt's own scaling a widget's logical
// pixel is devicePixelRatio of them.
inline QPoint CentreOf(QWidget* widget, const QRect& part = QRect())
{
    QWidget* window = widget->window();
    const QRect rect = part.isNull() ? widget->rect() : part;
    return ServerOrigin(window) + (QPointF(widget->mapTo(window, rect.center())) * window->devicePixelRatioF()).toPoint();
}

// With QJ_SCREENSHOT_DIR set, keeps a picture of the screen under name for a
// person to look at.
inline void Snapshot(const QString& name)
{
    const QString dir = qEnvironmentVariable("QJ_SCREENSHOT_DIR");
    if (dir.isEmpty() || !QGuiApplication::primaryScreen())
        return;
    PaintShownWindowsNow();
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + name + ".png");
}

}  // namespace qjtest

/*
 * Reads the screens from Qt anew on each call and converts between device and logical pixels,
 * keeping each screen's top-left corner fixed and scaling by that screen's devicePixelRatio.
 */
#include "VirtualScreen.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

QRect DeviceGeometry(const QScreen* screen)
{
    const QRect logical = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    return QRect(logical.topLeft(), QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)));
}

}  // namespace

QRect VirtualScreenLogicalRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry() : QRect();
}

double VirtualScreenRatio()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

QRect VirtualScreenRect()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return QRect();
    // A null QRect united with another yields the other, so the first screen starts the union.
    QRect all;
    for (const QScreen* screen : primary->virtualSiblings())
        all = all.united(DeviceGeometry(screen));
    return all;
}

QPointF DeviceToLogical(const QPointF& device)
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return device;
    const QScreen* holder = primary;
    // Device rectangles can overlap because only sizes are scaled; a point held by several goes to
    // the last sibling that holds it.
    for (const QScreen* screen : primary->virtualSiblings())
        if (DeviceGeometry(screen).contains(device.toPoint()))
            holder = screen;
    const QPointF origin = holder->geometry().topLeft();
    // Origin 1920,0 at ratio 2 turns device 2920,100 into logical 2420,50.
    return origin + (device - origin) / holder->devicePixelRatio();
}

QPointF LogicalToDevice(const QPointF& logical)
{
    const QScreen* holder = QGuiApplication::screenAt(logical.toPoint());
    if (!holder)
        holder = QGuiApplication::primaryScreen();
    if (!holder)
        return logical;
    const QPointF origin = holder->geometry().topLeft();
    return origin + (logical - origin) * holder->devicePixelRatio();
}

#include "VirtualScreen.h"

#include <QGuiApplication>
#include <QScreen>

QRect VirtualScreenRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRect();
    const QRect logical = screen->virtualGeometry();
    const qreal ratio = screen->devicePixelRatio();
    return QRect(qRound(logical.x() * ratio), qRound(logical.y() * ratio), qRound(logical.width() * ratio),
                 qRound(logical.height() * ratio));
}


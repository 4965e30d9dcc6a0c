#include "DisableWheel.h"

#include <QEvent>

bool DisableWheel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel)
        return true;
    return QObject::eventFilter(watched, event);
}

/*
 * Swallows Space presses and releases aimed at any push button, so only clicks and Enter press it;
 * other events pass on.
 */
#include "SpaceKeyFilter.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

bool SpaceKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        qobject_cast<QPushButton*>(watched) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space)
        return true;
    return QObject::eventFilter(watched, event);
}

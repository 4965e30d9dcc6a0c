#include "RepaintRequest.h"

#include <QMetaObject>
#include <QWidget>

void RepaintRequest::Post() {
    if (posted_.exchange(true)) return;
    // Queued to the view's thread; the event goes with the view if it is deleted first.
    QMetaObject::invokeMethod(
        view_,
        [this] {
            posted_.store(false);
            view_->update();
        },
        Qt::QueuedConnection);
}

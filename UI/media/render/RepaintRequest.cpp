#include "RepaintRequest.h"

#include <QMetaObject>
#include <QWidget>

#include "WindowVisibility.h"

RepaintRequest::RepaintRequest(QWidget* view) : view_(view) {}

RepaintRequest::~RepaintRequest() = default;

void RepaintRequest::Post() {
    if (posted_.exchange(true)) return;
    // Queued to the view's thread; the event goes with the view if it is deleted first.
    QMetaObject::invokeMethod(
        view_,
        [this] {
            posted_.store(false);
            Repaint();
        },
        Qt::QueuedConnection);
}

void RepaintRequest::Repaint() {
    QWindow* window = view_->window()->windowHandle();
    if (window != watchedWindow_) {
        // The view went into another window (or its first one got a native window).
        watchedWindow_ = window;
        visibility_ = window ? WindowVisibility::Watch(window) : nullptr;
        waitingToBeSeen_ = false;
        if (visibility_) {
            QObject::connect(visibility_.get(), &WindowVisibility::coveredChanged, view_, [this](bool covered) {
                if (covered || !waitingToBeSeen_) return;
                waitingToBeSeen_ = false;
                view_->update();
            });
        }
    }
    if (visibility_ && visibility_->Covered()) {
        waitingToBeSeen_ = true;
        return;
    }
    view_->update();
}

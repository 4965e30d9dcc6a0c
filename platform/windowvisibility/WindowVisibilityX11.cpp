/*
 * Asks the X server, through xcb, to add visibility-change events to a watched window's event
 * mask, and hears those events in one process-wide native event filter that maps native window ids
 * to watchers. Watch always returns a watcher but registers it only when the platform is X11, a
 * connection exists and the window's attributes could be read; an unregistered watcher stays not
 * covered. Each visibility notice sets every watcher of that window covered exactly when the state
 * is fully obscured. SetCovered emits coveredChanged only on a real change, and the destructor
 * takes the watcher out of the filter's table.
 */
#include "WindowVisibility.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>

// Hears the display server's visibility notices for the watched windows; one for the
// process, installed with the first watcher.
class WindowVisibilityFilter : public QAbstractNativeEventFilter {
public:
    // Made and installed on the first call and never deleted, so it stays installed for the
    // process's life; a QCoreApplication must exist by then.
    static WindowVisibilityFilter& Instance() {
        static WindowVisibilityFilter* filter = [] {
            auto* made = new WindowVisibilityFilter;
            QCoreApplication::instance()->installNativeEventFilter(made);
            return made;
        }();
        return *filter;
    }

    // Several watchers may share one native window, hence a multimap keyed by the window id.
    void Add(WindowVisibility* watcher) { watchers_.emplace(watcher->window_, watcher); }
    // Erases only this watcher's entry and leaves the others on the same window; a watcher that
    // was never added is simply not found.
    void Remove(WindowVisibility* watcher) {
        auto range = watchers_.equal_range(watcher->window_);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == watcher) {
                watchers_.erase(it);
                return;
            }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override {
        if (eventType != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The high bit of response_type marks events sent by another client, so it is masked off
        // to catch those notices too.
        if ((event->response_type & ~0x80) != XCB_VISIBILITY_NOTIFY) return false;
        auto* notice = reinterpret_cast<xcb_visibility_notify_event_t*>(event);
        // Partially obscured and unobscured both count as not covered.
        auto range = watchers_.equal_range(notice->window);
        for (auto it = range.first; it != range.second; ++it)
            it->second->SetCovered(notice->state == XCB_VISIBILITY_FULLY_OBSCURED);
        return false;  // the toolkit may want it too
    }

private:
    std::multimap<WId, WindowVisibility*> watchers_;
};

std::unique_ptr<WindowVisibility> WindowVisibility::Watch(QWindow* window) {
    // A null window gives id 0, and the caller still gets a watcher, one that reports not covered.
    std::unique_ptr<WindowVisibility> watcher(new WindowVisibility(window ? window->winId() : 0));
    if (!window || !QX11Info::isPlatformX11() || !QX11Info::connection()) return watcher;
    xcb_connection_t* connection = QX11Info::connection();
    const xcb_window_t id = static_cast<xcb_window_t>(watcher->window_);
    // Added to what the toolkit asked for, never in its place.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
    // When the attributes cannot be read, nothing is selected and the watcher is not registered.
    if (!attributes) return watcher;
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    std::free(attributes);
    xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &mask);
    // Flushed at once so the server starts sending notices without waiting for the toolkit's next
    // flush.
    xcb_flush(connection);
    WindowVisibilityFilter::Instance().Add(watcher.get());
    return watcher;
}

WindowVisibility::WindowVisibility(WId window) : window_(window) {}

WindowVisibility::~WindowVisibility() {
    // Skipped once the application is gone or off X11, so Instance() is never made there; Remove
    // finds nothing for watchers Watch did not register.
    if (QCoreApplication::instance() && QX11Info::isPlatformX11()) WindowVisibilityFilter::Instance().Remove(this);
}

void WindowVisibility::SetCovered(bool covered) {
    // Repeated notices with the same state emit nothing.
    if (covered == covered_) return;
    covered_ = covered;
    emit coveredChanged(covered);
}

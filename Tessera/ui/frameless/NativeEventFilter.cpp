#include "NativeEventFilter.h"

#include <QCoreApplication>
#include <QEvent>

#include "BasicFramelessHelper.h"

namespace {

// Both live until the process ends, as the filter stays installed.
NativeEventFilter* g_filter = nullptr;
QHash<WId, BasicFramelessHelper*> g_registry;

}  // namespace

NativeEventFilter* NativeEventFilter::instance()
{
    if (!g_filter) {
        g_filter = new NativeEventFilter();
        if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(g_filter);
    }
    return g_filter;
}

void NativeEventFilter::registerWindow(QWindow* window, BasicFramelessHelper* helper)
{
    NativeEventFilter* filter = instance();
    if (!window) return;
    const WId id = window->winId();
    if (!helper) {
        g_registry.remove(id);
        window->removeEventFilter(filter);
        return;
    }
    if (g_registry.contains(id)) return;
    g_registry.insert(id, helper);
    window->installEventFilter(filter);
}

void NativeEventFilter::unregisterHelper(BasicFramelessHelper* helper)
{
    for (auto it = g_registry.begin(); it != g_registry.end();) {
        if (it.value() == helper)
            it = g_registry.erase(it);
        else
            ++it;
    }
}

BasicFramelessHelper* NativeEventFilter::helperFor(WId id)
{
    return g_registry.value(id, nullptr);
}

bool NativeEventFilter::nativeEventFilter(const QByteArray& /*eventType*/, void* /*message*/, long* /*result*/)
{
    // The X11 server keeps no frame of its own for these windows: nothing to
    // answer at this level, pointer and exposure events arrive through
    // eventFilter().
    return false;
}

bool NativeEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window || !window->handle()) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Leave:
    case QEvent::Expose:
        break;
    default:
        return false;
    }
    BasicFramelessHelper* helper = g_registry.value(window->winId(), nullptr);
    if (!helper) return false;
    return helper->handleWindowEvent(window, event);
}

#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QObject>
#include <QWindow>

class BasicFramelessHelper;

// The one application-wide router from native windows to the frameless
// helpers that serve them. Created and installed at the first registration
// and kept until the process ends. Pointer and exposure events of a
// registered native window reach its helper before any widget sees them.
// GUI thread only.
class NativeEventFilter : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Registers window for helper; a null helper unregisters the window.
    // A window already registered stays with its first helper.
    static void registerWindow(QWindow* window, BasicFramelessHelper* helper);
    // Drops every entry that routes to helper (a helper going away).
    static void unregisterHelper(BasicFramelessHelper* helper);
    // The helper registered for a native window id, or null.
    static BasicFramelessHelper* helperFor(WId id);

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NativeEventFilter() = default;
    static NativeEventFilter* instance();
};

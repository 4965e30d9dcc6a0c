// One QApplication on the test display and one running bridge (private
// settings folder, registered version) for the whole test program, plus a
// way to act on the modal window a call opens.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "QssManager.h"
#include "corelink.h"

namespace settingstest {

inline void Start()
{
    static int argc = 1;
    static char name[] = "dialogs_settings_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The Qt folder chooser, so a test can drive it like any widget.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        return new QApplication(argc, argv);
    }();
    (void)app;
    static QTemporaryDir* config = new QTemporaryDir;
    static const bool bridgeUp = [] {
        setenv("XDG_CONFIG_HOME", config->path().toLocal8Bit().constData(), 1);
        if (!bg::InitBridge(1, argv))
            return false;
        CD->appInfo->SetVersion("2.1.10");
        atexit(bg::UninitBridge);
        return true;
    }();
    ASSERT_TRUE(bridgeUp);
    g_dpiScale = 1.0;
}

// Queues a watcher, then runs trigger (which may block in a modal loop).
// The watcher waits for a visible top-level window of type W, hands it to
// onWindow (which must end it) and reports whether one appeared. A window
// that never appears is reported after giveUpMs without hanging the test.
template <typename W>
bool WithModal(std::function<void()> trigger, std::function<void(W*)> onWindow, int giveUpMs = 5000)
{
    bool seen = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            W* window = qobject_cast<W*>(widget);
            if (window && window->isVisible() && !seen) {
                seen = true;
                poll.stop();
                onWindow(window);
                return;
            }
        }
        if (clock.elapsed() > giveUpMs)
            poll.stop();
    });
    poll.start();
    trigger();
    // A trigger that opened nothing returns at once; give a window that is
    // still to come its chance before reporting.
    while (!seen && poll.isActive())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return seen;
}

}  // namespace settingstest

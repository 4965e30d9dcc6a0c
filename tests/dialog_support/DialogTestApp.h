// The one QApplication of a dialog test binary (on the test display), and a
// way to act inside a dialog's own modal loop.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>

namespace dialogtest {

inline QApplication* App()
{
    static int argc = 1;
    static char name[] = QJ_TEST_PROGRAM_NAME;
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Result ExecWith gives when the action did not end the dialog.
constexpr int kNotEnded = -100;

// Runs exec() on the dialog after queueing the action, which then runs
// inside the dialog's modal loop once it is up. A dialog the action left
// open is ended after a few seconds with kNotEnded, so a fault fails the
// test instead of hanging it.
template <typename Dialog>
int ExecWith(Dialog& dialog, std::function<void()> action, int giveUpMs = 5000)
{
    QTimer::singleShot(0, &dialog, std::move(action));
    QTimer::singleShot(giveUpMs, &dialog, [&dialog] {
        if (dialog.isVisible())
            dialog.done(kNotEnded);
    });
    return dialog.exec();
}

}  // namespace dialogtest

#include "FramelessTestWindows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QProcess>
#include <QThread>
#include <QVBoxLayout>
#include <QVariant>
#include <QWindow>

#include "PumpUntil.h"
// Last: Xlib's macros would clash with the headers above.
#include "XDoTool.h"

namespace frameless_test {

void HandPause(int ms)
{
    qjtest::PumpFor(ms);
}

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    return qjtest::PumpUntil(done, ms);
}

// A grab of our own is granted (and given back at once).
bool PointerFree()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const bool free = XGrabPointer(display, DefaultRootWindow(display), False, 0, GrabModeAsync, GrabModeAsync, None,
                                   None, CurrentTime) == GrabSuccess;
    if (free)
        XUngrabPointer(display, CurrentTime);
    XCloseDisplay(display);
    return free;
}

bool Settle(QWidget* window)
{
    return WaitUntil(&PointerFree) && qjtest::Settled(window);
}

bool XDo(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ShowAndWait(QWidget* window)
{
    window->show();
    if (!WaitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); })) return false;
    // The window manager has settled the placement before anything measures it.
    return qjtest::Settled(window);
}

QPoint Global(QWidget* window, QPoint local)
{
    return window->mapToGlobal(local);
}

OwnTitleWindow MakeOwnTitleWindow(Qt::WindowFlags flags, bool listRow)
{
    OwnTitleWindow w;
    w.window = std::make_unique<QWidget>(nullptr, flags);
    auto* outer = new QVBoxLayout(w.window.get());
    outer->setSpacing(0);

    auto* top = new QWidget(w.window.get());
    top->setObjectName(QStringLiteral("top_childWidget"));
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);

    w.row = new QWidget(top);
    w.row->setFixedHeight(36);
    auto* rowLayout = new QHBoxLayout(w.row);
    rowLayout->setContentsMargins(10, 0, 0, 0);
    w.caption = new QLabel(QStringLiteral("Own caption"), w.row);
    w.close = new QPushButton(QStringLiteral("x"), w.row);
    w.close->setFixedSize(36, 36);
    rowLayout->addWidget(w.caption);
    rowLayout->addStretch();
    rowLayout->addWidget(w.close);

    w.body = new QWidget(top);
    topLayout->addWidget(w.row);
    topLayout->addWidget(w.body, 1);
    outer->addWidget(top);

    QVariantList buttons{QVariant::fromValue<QObject*>(w.close)};
    if (listRow) buttons << QVariant::fromValue<QObject*>(w.row);
    w.window->setProperty("header_btns", buttons);
    w.window->setProperty("header_visible", false);
    w.window->setProperty("header_height", 36);
    w.window->resize(400, 300);
    return w;
}

}  // namespace frameless_test

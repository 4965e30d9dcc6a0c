#include "FramelessTestWindows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QProcess>
#include <QThread>
#include <QVBoxLayout>
#include <QVariant>
#include <QWindow>

namespace frameless_test {

void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    } while (timer.elapsed() < ms);
}

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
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
    // Let the window manager settle the placement before anything measures it.
    Pump(150);
    return true;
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

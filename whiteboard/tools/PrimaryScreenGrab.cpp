#include "PrimaryScreenGrab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

namespace {

constexpr int kRepaintSettleMs = 200;

}  // namespace

QImage PrimaryScreenGrab::GrabAfterHide() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QImage();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < kRepaintSettleMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(5);
    }
    return screen->grabWindow(0).toImage();
}

QImage PrimaryScreenGrab::GrabNow() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

QSize PrimaryScreenGrab::DesktopSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry().size() : QSize();
}

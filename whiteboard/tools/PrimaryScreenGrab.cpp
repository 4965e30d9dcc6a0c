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
    return Picture(screen);
}

QImage PrimaryScreenGrab::GrabNow() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? Picture(screen) : QImage();
}

QImage PrimaryScreenGrab::Picture(QScreen* screen) {
    // The grab has the screen's native pixels; under a scale factor its
    // ratio says how many of them make one of the window's pixels.
    QImage picture = screen->grabWindow(0).toImage();
    if (!picture.isNull() && screen->geometry().width() > 0)
        picture.setDevicePixelRatio(qreal(picture.width()) / screen->geometry().width());
    return picture;
}

QSize PrimaryScreenGrab::DesktopSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry().size() : QSize();
}

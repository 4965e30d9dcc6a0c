#include "PatternWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdlib>

constexpr int PatternWindow::kBounds[5];

PatternWindow::PatternWindow() : QWidget(nullptr, Qt::FramelessWindowHint) {
    const QColor initial[4] = {Qt::green, Qt::red, Qt::blue, Qt::yellow};
    SetColours(initial);
    setGeometry(kLeft, kTop, kSize, kSize);
}

void PatternWindow::SetColours(const QColor (&colours)[4]) {
    for (int i = 0; i < 4; ++i)
        colours_[i] = colours[i];
    update();
}

QColor PatternWindow::ColourAtScreenX(int x) const {
    for (int i = 0; i < 4; ++i) {
        if (x >= kBounds[i] && x < kBounds[i + 1])
            return colours_[i];
    }
    return QColor();
}

void PatternWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (int i = 0; i < 4; ++i)
        painter.fillRect(QRect(kBounds[i] - kLeft, 0, kBounds[i + 1] - kBounds[i], kSize), colours_[i]);
}

bool PatternWindow::ShowAndWait() {
    show();
    raise();
    return qjtest::PumpUntil(
        [this] {
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            for (int x : {800, 930, 990, 1100}) {
                if (!Near(screen.pixel(x, 540), ColourAtScreenX(x), 0))
                    return false;
            }
            return true;
        },
        10000);
}

bool ShowAndWaitForGrab(QWidget& tool, const std::function<void()>& open, const bool& grabbed,
                        const QImage& picture) {
    open();
    return qjtest::PumpUntil(
        [&] {
            return grabbed && !picture.isNull() && tool.isVisible() && tool.isActiveWindow() &&
                   tool.size() == QSize(1920, 1080);
        },
        10000);
}

bool Near(QRgb a, const QColor& b, int tolerance) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

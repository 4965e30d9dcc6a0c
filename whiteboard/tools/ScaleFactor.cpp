#include "ScaleFactor.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

double ScaleFactor::Current() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
}

QSize ScaleFactor::Scaled(int width, int height) {
    const double factor = Current();
    return QSize(int(std::round(width * factor)), int(std::round(height * factor)));
}

#pragma once

#include <QSize>

// The primary screen's logical DPI over 96, read at each call, applied to a
// design size with each side rounded half away from zero.
class ScaleFactor {
public:
    static double Current();
    static QSize Scaled(int width, int height);
};

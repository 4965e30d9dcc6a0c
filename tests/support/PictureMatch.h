// Whether a picture the screen showed is the picture a widget paints: the
// share of pixels that agree, each colour channel within a tolerance (what
// scaling, font smoothing and colour rounding leave). Header only, Qt5::Gui.
#pragma once

#include <QImage>

#include <algorithm>
#include <cstdlib>

namespace qjtest {

// Compared over the area both pictures cover, from their top-left corners; 0
// when they cover none.
inline double MatchingShare(const QImage& seen, const QImage& wanted, int tolerance = 24) {
    const int width = std::min(seen.width(), wanted.width());
    const int height = std::min(seen.height(), wanted.height());
    if (width <= 0 || height <= 0)
        return 0;
    int same = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb a = seen.pixel(x, y), b = wanted.pixel(x, y);
            same += std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
                    std::abs(qBlue(a) - qBlue(b)) <= tolerance;
        }
    return double(same) / (double(width) * height);
}

// For light text on a dark ground (a tool-tip), where the screen's font smoothing
// differs from a widget's own rendering: the share of wanted's light pixels that
// the screen lights too, however faintly (clearly above a dark ground), and of its
// dark ones that the screen keeps dark. The smaller of the two; 0 when wanted has
// neither.
inline double LightOnDarkShare(const QImage& seen, const QImage& wanted) {
    const int width = std::min(seen.width(), wanted.width());
    const int height = std::min(seen.height(), wanted.height());
    int light = 0, lit = 0, dark = 0, kept = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int want = qGray(wanted.pixel(x, y)), got = qGray(seen.pixel(x, y));
            if (want >= 128) {
                ++light;
                lit += got >= 90;
            } else if (want < 72) {
                ++dark;
                kept += got < 96;
            }
        }
    if (light == 0 || dark == 0)
        return 0;
    return std::min(double(lit) / light, double(kept) / dark);
}

}  // namespace qjtest

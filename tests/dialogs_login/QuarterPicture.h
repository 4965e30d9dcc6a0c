// A picture with a colour of its own in each quarter (red, green / blue,
// black), so a label can be checked for this picture and no other.
#pragma once

#include <QImage>

namespace logintest {

inline QImage QuarterPicture()
{
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, x < 32 ? (y < 32 ? qRgb(255, 0, 0) : qRgb(0, 0, 255))
                                        : (y < 32 ? qRgb(0, 255, 0) : qRgb(0, 0, 0)));
    return image;
}

}  // namespace logintest

// A still slide on the test display: an override-redirect window over a rectangle of
// the screen showing a grid of coloured blocks, none of them grey or dark, no two
// neighbours alike. The picture is the window's background, so the X server itself
// repaints whatever gets exposed and nothing ever draws into it again: the screen stays
// exactly as it is, and a share of it sends no new picture once the first is out.
// Whether a picture shows the slide is read block by block: the colour at each
// block's middle must be nearer its own colour than any other of the palette, which
// holds through compression and the renderers' colour conversions, and which a flat or
// a stale picture at another size fails.
#pragma once

// Qt first: Xlib's macros would clash with its headers.
#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <climits>

#include <X11/Xlib.h>

#include "OverlayWindow.h"

namespace e2e {

class ScreenSlide {
public:
    static constexpr int kColumns = 8, kRows = 6;

    ScreenSlide(int x, int y, int width, int height) : x_(x), y_(y), width_(width), height_(height) {}
    ScreenSlide(const ScreenSlide&) = delete;
    ScreenSlide& operator=(const ScreenSlide&) = delete;

    // False when the display cannot be opened. Shown on top until destroyed.
    bool Start() {
        if (!overlay_.Open(x_, y_, width_, height_)) return false;
        Display* display = overlay_.display();
        const Pixmap slide = XCreatePixmap(display, overlay_.window(), width_, height_, overlay_.depth());
        for (int row = 0; row < kRows; ++row)
            for (int column = 0; column < kColumns; ++column) {
                const QRect block = Block(QRect(0, 0, width_, height_), column, row);
                XSetForeground(display, overlay_.gc(), ColourOf(column, row).rgb() & 0xffffff);
                XFillRectangle(display, slide, overlay_.gc(), block.x(), block.y(), block.width(), block.height());
            }
        XSetWindowBackgroundPixmap(display, overlay_.window(), slide);
        XFreePixmap(display, slide);
        overlay_.MapRaised();
        return true;
    }

    // The block's colour; every block of a row or a column differs from its neighbours.
    static QColor ColourOf(int column, int row) { return Palette(PaletteIndex(column, row)); }

    // Where block (column, row) lies when the slide is shown in area.
    static QRect Block(const QRectF& area, int column, int row) {
        const double w = area.width() / kColumns, h = area.height() / kRows;
        return QRectF(area.x() + column * w, area.y() + row * h, w, h).toAlignedRect();
    }

    // Of the blocks whose middle lies in picture's part `where` (the slide as shown,
    // in picture's pixels) outside `except`, the share whose colour is the block's own.
    // 0 when none was read.
    static double ShownShare(const QImage& picture, const QRectF& where, const QRect& except = QRect()) {
        int read = 0, right = 0;
        for (int row = 0; row < kRows; ++row)
            for (int column = 0; column < kColumns; ++column) {
                const QRect block = Block(where, column, row);
                const QPoint middle = block.center();
                if (!picture.rect().contains(middle) || except.contains(middle)) continue;
                ++read;
                right += Nearest(MiddleColour(picture, block)) == PaletteIndex(column, row);
            }
        return read ? double(right) / read : 0;
    }

private:
    // Far apart, so that the views' colour conversions (BT.601 or BT.709) keep each
    // nearest to itself.
    static constexpr int kPaletteSize = 8;

    static int PaletteIndex(int column, int row) { return (column * 5 + row * 3) % kPaletteSize; }

    static QColor Palette(int index) {
        static const QRgb colours[kPaletteSize] = {0xDC2828, 0x28AA3C, 0x2846DC, 0xF0DC28,
                                                   0xC832C8, 0x28C8D2, 0x8C5028, 0xF5A0C8};
        return QColor(colours[index]);
    }

    // The mean colour of the block's middle third.
    static QColor MiddleColour(const QImage& picture, const QRect& block) {
        const QRect middle = QRect(block.x() + block.width() / 3, block.y() + block.height() / 3,
                                   std::max(1, block.width() / 3), std::max(1, block.height() / 3))
                                 .intersected(picture.rect());
        long r = 0, g = 0, b = 0, n = 0;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x, ++n) {
                const QRgb c = picture.pixel(x, y);
                r += qRed(c);
                g += qGreen(c);
                b += qBlue(c);
            }
        return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
    }

    static int Nearest(const QColor& colour) {
        int best = -1, bestDistance = INT_MAX;
        for (int i = 0; i < kPaletteSize; ++i) {
            const QColor p = Palette(i);
            const int dr = p.red() - colour.red(), dg = p.green() - colour.green(), db = p.blue() - colour.blue();
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        return best;
    }

    int x_, y_, width_, height_;
    OverlayWindow overlay_;
};

}  // namespace e2e

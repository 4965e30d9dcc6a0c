// Draws a premultiplied BGRA cursor image into a BGRA picture, clipped to the picture.
#pragma once

#include <cstdint>

#include "X11Types.h"

namespace qjdc {

class CursorPainter {
public:
    // Blends width × height source pixels over the destination: alpha 0 leaves the
    // destination, 255 copies the source, anything else is dst × (255 − a) / 255 + src.
    static void AlphaBlend(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
                           int height);

    // Places the cursor's top-left corner at (x, y) of the picture; the parts outside the
    // picture are left out.
    static void Draw(uint8_t* picture, int stride, int width, int height, const uint32_t* cursor,
                     int cursorWidth, int cursorHeight, int x, int y);

    // Draws the pointer's image with its hot spot at (pointerX, pointerY) of the picture.
    static void DrawPointer(uint8_t* picture, int stride, int width, int height, const qjx11::CursorImage& image,
                            int pointerX, int pointerY);
};

}  // namespace qjdc

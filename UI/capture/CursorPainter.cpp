/*
 * Composites a cursor bitmap onto a captured BGRA picture. DrawPointer shifts the cursor by its
 * hot spot, Draw clips the cursor rectangle to the picture and moves both pointers to the visible
 * corner, and AlphaBlend mixes the overlapping pixels row by row.
 */
#include "CursorPainter.h"

#include <algorithm>

namespace qjdc {

void CursorPainter::AlphaBlend(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
                               int height) {
    for (int row = 0; row < height; ++row) {
        uint8_t* d = dst + static_cast<intptr_t>(row) * dstStride;
        const uint8_t* s = src + static_cast<intptr_t>(row) * srcStride;
        for (int col = 0; col < width; ++col, d += 4, s += 4) {
            const unsigned a = s[3];
            if (a == 0) continue;
            if (a == 255) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = s[3];
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                // The source is premultiplied, so it is added unscaled: d 200, a 128, s 100 gives
                // 200 × 127 / 255 = 99, plus 100 = 199; min caps sums above 255, and the
                // destination alpha byte is left as it was.
                d[c] = static_cast<uint8_t>(std::min(255u, d[c] * (255u - a) / 255u + s[c]));
            }
        }
    }
}

void CursorPainter::Draw(uint8_t* picture, int stride, int width, int height, const uint32_t* cursor,
                         int cursorWidth, int cursorHeight, int x, int y) {
    if (!picture || !cursor || cursorWidth <= 0 || cursorHeight <= 0) return;
    const int left = std::max(0, x);
    const int top = std::max(0, y);
    const int right = std::min(width, x + cursorWidth);
    const int bottom = std::min(height, y + cursorHeight);
    if (left >= right || top >= bottom) return;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(cursor) +
                         (static_cast<intptr_t>(top - y) * cursorWidth + (left - x)) * 4;
    uint8_t* dst = picture + static_cast<intptr_t>(top) * stride + static_cast<intptr_t>(left) * 4;
    AlphaBlend(dst, stride, src, cursorWidth * 4, right - left, bottom - top);
}

void CursorPainter::DrawPointer(uint8_t* picture, int stride, int width, int height, const qjx11::CursorImage& image,
                                int pointerX, int pointerY) {
    Draw(picture, stride, width, height, image.pixels.data(), image.width, image.height, pointerX - image.hotX,
         pointerY - image.hotY);
}

}  // namespace qjdc

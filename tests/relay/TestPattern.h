// A known, changing I420 picture for end-to-end checks: the frame number in binary
// across the top band, and below it a 4x4 grid of flat tiles whose colours depend on
// the frame number. Flat areas survive H.264 coding closely, so a decoded picture is
// checked tile by tile within a small tolerance.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace relaytest {

class TestPattern {
public:
    static constexpr int kBits = 16;

    static uint8_t TileY(int tile, uint32_t n) { return static_cast<uint8_t>(40 + (tile * 11 + n * 7) % 180); }
    static uint8_t TileU(int tile, uint32_t n) { return static_cast<uint8_t>(64 + (tile * 37 + n * 3) % 128); }
    static uint8_t TileV(int tile, uint32_t n) { return static_cast<uint8_t>(64 + (tile * 53 + n * 5) % 128); }

    // Height of the band that carries the number (a multiple of 16 rows).
    static int BandHeight(int height) { return height >= 256 ? 32 : 16; }

    // Fills a w x h picture (w, h even) into planes with the given strides.
    static void Fill(uint8_t* y, uint8_t* u, uint8_t* v, int strideY, int strideUV, int w, int h, uint32_t n) {
        int band = BandHeight(h);
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < w; ++col) {
                uint8_t value;
                if (row < band) {
                    int bit = col * kBits / w;
                    value = ((n >> bit) & 1) ? 235 : 16;
                } else {
                    value = TileY(Tile(col, row - band, w, h - band), n);
                }
                y[row * strideY + col] = value;
            }
        }
        for (int row = 0; row < h / 2; ++row) {
            for (int col = 0; col < w / 2; ++col) {
                int r = row * 2, c = col * 2;
                uint8_t cu = 128, cv = 128;
                if (r >= band) {
                    int tile = Tile(c, r - band, w, h - band);
                    cu = TileU(tile, n);
                    cv = TileV(tile, n);
                }
                u[row * strideUV + col] = cu;
                v[row * strideUV + col] = cv;
            }
        }
    }

    // Reads the number from a decoded picture and checks every tile's centre against
    // it. True when the picture is the pattern of that number (within tolerance).
    static bool Match(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideU, int strideV,
                      int w, int h, uint32_t* number, int tolerance = 12) {
        if (!y || !u || !v || w < 64 || h < 64) return false;
        int band = BandHeight(h);
        uint32_t n = 0;
        for (int bit = 0; bit < kBits; ++bit) {
            int col = (2 * bit + 1) * w / (2 * kBits);
            if (y[(band / 2) * strideY + col] > 126) n |= 1u << bit;
        }
        int tileW = w / 4, tileH = (h - band) / 4;
        for (int tile = 0; tile < 16; ++tile) {
            int cx = (tile % 4) * tileW + tileW / 2;
            int cy = band + (tile / 4) * tileH + tileH / 2;
            if (std::abs(Mean(y, strideY, cx - 4, cy - 4, 8) - TileY(tile, n)) > tolerance) return false;
            if (std::abs(Mean(u, strideU, cx / 2 - 2, cy / 2 - 2, 4) - TileU(tile, n)) > tolerance) return false;
            if (std::abs(Mean(v, strideV, cx / 2 - 2, cy / 2 - 2, 4) - TileV(tile, n)) > tolerance) return false;
        }
        if (number) *number = n;
        return true;
    }

private:
    static int Tile(int col, int row, int w, int h) {
        int tx = col * 4 / w, ty = row * 4 / h;
        if (tx > 3) tx = 3;
        if (ty > 3) ty = 3;
        return ty * 4 + tx;
    }
    static int Mean(const uint8_t* plane, int stride, int x, int y, int size) {
        int sum = 0;
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c) sum += plane[(y + r) * stride + x + c];
        return sum / (size * size);
    }
};

}  // namespace relaytest

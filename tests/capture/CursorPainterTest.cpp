/*
 * Exercises CursorPainter with parameterized cases. AlphaBlend runs on one pixel whose colour
 * channels were worked out by hand, including a source too bright to be premultiplied. Draw places
 * a 4 × 4 opaque cursor into an 8 × 6 picture with padded rows, at positions inside, across each
 * edge and wholly outside. Every 32-bit slot of every row, padding included, must then hold either
 * the matching cursor pixel or the fill value.
 */
#include "CursorPainter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qjdc::CursorPainter;

struct BlendCase {
    const char* name;
    uint8_t dst[4];
    uint8_t src[4];  // premultiplied
    uint8_t expected[4];
};

class AlphaBlendTest : public ::testing::TestWithParam<BlendCase> {};

TEST_P(AlphaBlendTest, BlendsOnePixel) {
    const BlendCase& c = GetParam();
    uint8_t dst[4] = {c.dst[0], c.dst[1], c.dst[2], c.dst[3]};
    CursorPainter::AlphaBlend(dst, 4, c.src, 4, 1, 1);
    // Only the first three bytes are compared, so the fourth byte of each expected value is not
    // checked.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dst[i], c.expected[i]) << c.name << " channel " << i;
}

// In the half-alpha case the remaining weight is 255 − 128 = 127, so green is 0 + 128 = 128 and
// blue is 100 × 127 / 255 = 49 after truncation. In the overbright case red is 250 × 245 / 255 =
// 240, plus 255, which would exceed a byte and must stop at 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlphaBlendTest,
    ::testing::Values(BlendCase{"transparent keeps destination", {10, 20, 30, 0}, {200, 200, 200, 0}, {10, 20, 30, 0}},
                      BlendCase{"opaque copies source", {10, 20, 30, 0}, {1, 2, 3, 255}, {1, 2, 3, 255}},
                      // 200 × 127 / 255 + 64 = 163 (integer division)
                      BlendCase{"half alpha mixes", {200, 0, 100, 0}, {64, 128, 0, 128}, {163, 128, 49, 0}},
                      // A source brighter than its alpha is not premultiplied: no wrap-around.
                      BlendCase{"overbright source saturates", {250, 250, 250, 0}, {255, 255, 255, 10}, {255, 255, 255, 0}}),
    [](const ::testing::TestParamInfo<BlendCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            // gtest accepts only letters, digits and underscores in test names, so "half alpha
            // mixes" becomes half_alpha_mixes; the cast keeps isalnum defined for negative char
            // values.
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// A 4 × 4 cursor with distinct opaque pixels drawn into an 8 × 6 picture at several
// places; every picture pixel must come either from the cursor or stay untouched.
struct PlaceCase {
    int x;
    int y;
};

class CursorPlacementTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(CursorPlacementTest, DrawsOnlyTheVisiblePart) {
    // 8 × 4 + 12 = 44 bytes per row, so each row ends in three 4-byte padding slots that Draw must
    // leave at the fill value.
    const int width = 8, height = 6, stride = width * 4 + 12;  // padded rows
    const int cw = 4, ch = 4;
    std::vector<uint32_t> cursor(cw * ch);
    // Each cursor pixel is opaque (alpha 0xFF) and carries a distinct low value 1 to 16, so a
    // pixel drawn from the wrong cursor cell fails the comparison.
    for (int i = 0; i < cw * ch; ++i) cursor[i] = 0xFF000000u | static_cast<uint32_t>(i + 1);
    std::vector<uint8_t> picture(static_cast<size_t>(stride) * height, 0xEE);
    const PlaceCase p = GetParam();
    CursorPainter::Draw(picture.data(), stride, width, height, cursor.data(), cw, ch, p.x, p.y);
    for (int row = 0; row < height; ++row) {
        // stride / 4 = 11 slots per row, so the three padding slots are checked as well as the 8
        // picture columns.
        for (int col = 0; col < stride / 4; ++col) {
            uint32_t got;
            std::memcpy(&got, &picture[static_cast<size_t>(row) * stride + col * 4], 4);
            const int cx = col - p.x, cy = row - p.y;
            // For p = (6, 4), slot (7, 5) gives cx = 1 and cy = 1, so it must hold cursor[5] =
            // 0xFF000006; slot (8, 5) would be covered by the cursor but is padding, so `col <
            // width` makes it expect 0xEE bytes.
            const bool covered = col < width && cx >= 0 && cx < cw && cy >= 0 && cy < ch;
            const uint32_t expected = covered ? cursor[cy * cw + cx] : 0xEEEEEEEEu;
            EXPECT_EQ(got, expected) << "at " << col << "," << row;
        }
    }
}

// (2, 1) lies wholly inside; (−2, −3) and (6, 4) are clipped at opposite corners; (−4, 0), (8, 2)
// and (0, 6) touch no picture pixel, with (8, 2) overlapping only padding; (−100, 1000) is far
// outside.
INSTANTIATE_TEST_SUITE_P(Places, CursorPlacementTest,
                         ::testing::Values(PlaceCase{2, 1}, PlaceCase{-2, -3}, PlaceCase{6, 4}, PlaceCase{-4, 0},
                                           PlaceCase{8, 2}, PlaceCase{0, 6}, PlaceCase{-100, 1000}));

}  // namespace

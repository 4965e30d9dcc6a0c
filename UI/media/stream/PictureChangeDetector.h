// Tells whether a captured picture differs from the one captured before it, so that a
// still screen is not converted, encoded or sent again. Keeps its own copy of the last
// picture's rows (the capturer's pixels are valid only during its callback): a still
// picture costs one comparison, a changed one the comparison up to its first changed
// row and a copy of the rest. Exact: any changed pixel, the drawn pointer's included,
// counts. Used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PictureChangeDetector {
public:
    // True when the width x height BGRA32 picture differs from the previous one, when
    // there was none, when the size changed or after Reset; the picture is then kept.
    bool Changed(const uint8_t* pixels, int stride, int width, int height);
    // The next picture counts as changed.
    void Reset() { valid_ = false; }

private:
    std::vector<uint8_t> previous_;
    int width_ = 0;
    int height_ = 0;
    bool valid_ = false;
};

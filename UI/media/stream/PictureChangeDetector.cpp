/*
 * Compares each picture row by row against previous_, a packed copy with width * 4 bytes per row,
 * and refreshes only the rows from the first difference down. valid_ says whether previous_ holds
 * a picture of width_ x height_.
 */
#include "PictureChangeDetector.h"

#include <cstring>
#include <new>

bool PictureChangeDetector::Changed(const uint8_t* pixels, int stride, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) return true;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    int firstChanged = 0;
    if (valid_ && width == width_ && height == height_) {
        while (firstChanged < height &&
               std::memcmp(previous_.data() + rowBytes * firstChanged,
                           pixels + static_cast<size_t>(stride) * firstChanged, rowBytes) == 0) {
            ++firstChanged;
        }
        if (firstChanged == height) return false;
    } else {
        // Cleared first so that a failed resize leaves no stale copy that would be compared later.
        valid_ = false;
        try {
            previous_.resize(rowBytes * height);
        } catch (const std::bad_alloc&) {
            // Without a copy every picture counts as changed: the stream goes on as if
            // nothing were ever still.
            previous_.clear();
            previous_.shrink_to_fit();
            return true;
        }
        width_ = width;
        height_ = height;
    }
    // Rows above the first changed one are equal already.
    if (stride == static_cast<int>(rowBytes)) {
        std::memcpy(previous_.data() + rowBytes * firstChanged, pixels + rowBytes * firstChanged,
                    rowBytes * (height - firstChanged));
    } else {
        for (int row = firstChanged; row < height; ++row)
            std::memcpy(previous_.data() + rowBytes * row, pixels + static_cast<size_t>(stride) * row, rowBytes);
    }
    valid_ = true;
    return true;
}

#pragma once

#include <cstdint>

namespace qjdc {

// One captured picture as OnFrame hands it over. The pixels belong to the capturer
// and are valid only during the call: receivers copy what they keep.
struct CaptureFrame {
    int format = 1;  // always 1: BGRA32, 4 bytes per pixel, blue first, rows top-down
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // plane 0 holds the picture
    int strides[3] = {0, 0, 0};                              // stride 0: bytes per row
    int width = 0;
    int height = 0;
};

}  // namespace qjdc

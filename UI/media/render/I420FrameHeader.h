// The head of one frame block of the video views: one heap allocation holding this
// header, then the Y, U and V planes with rows of full stride. The chroma planes hold
// (height + 1) / 2 rows; for an odd height the last one repeats the one above it.
#pragma once

#include <cstdint>

struct I420FrameHeader {
    uint32_t width;
    uint32_t height;
    uint32_t strideY;
    uint32_t strideU;
    uint32_t strideV;
    uint8_t* Y;     // first byte after the header
    uint8_t* U;     // Y + strideY × height
    uint8_t* V;     // U + strideU × (height + 1) / 2
    uint8_t* data;  // the same as Y: start of the planes
};

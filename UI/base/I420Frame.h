// One planar 4:2:0 picture as every producer (capture, the viewer player, the phone
// mirror decoder) hands it to its consumers (renderers, recorder). The chroma planes
// have half the width and height of the picture. The planes belong to the caller and
// are valid only during the call: a receiver copies what it keeps.
#pragma once

#include <cstdint>

struct I420Frame {
    const uint8_t* y = nullptr;  // null: no picture (the view is cleared)
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int strideY = 0;
    int strideU = 0;
    int strideV = 0;
    int width = 0;
    int height = 0;
};

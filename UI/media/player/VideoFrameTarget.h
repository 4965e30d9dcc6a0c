// Where the viewer player hands decoded pictures. Whoever makes the viewer passes it
// down (the application object, whose ShowVideoFrame forwards to the video view).
// Called on the library's thread; the planes are valid only during the call.
#pragma once

#include <cstdint>

class VideoFrameTarget {
public:
    virtual ~VideoFrameTarget() = default;
    virtual void ShowVideoFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideU,
                                int strideV, int width, int height) = 0;
};

// The latest picture of a video view, handed from a producer thread to the GUI thread
// with one copy. The producer copies into the back block without the lock and swaps it
// to the front under the lock; the painter reads the front block under the same lock,
// so a picture is never replaced while it is being drawn. Blocks only grow (to
// multiples of 4096 bytes): a steady stream allocates nothing after its first picture.
// One producer at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "I420Frame.h"
#include "I420FrameHeader.h"
#include "ThreadUtil.h"

class VideoFrameBuffer {
public:
    VideoFrameBuffer();
    ~VideoFrameBuffer();
    VideoFrameBuffer(const VideoFrameBuffer&) = delete;
    VideoFrameBuffer& operator=(const VideoFrameBuffer&) = delete;

    // Copies the picture and makes it the current one; a null y makes "no picture"
    // current. A picture with impossible sizes, or whose copy cannot be allocated, is
    // dropped (false) and the previous one stays.
    bool Store(const I420Frame& frame);

    // Hold it while reading Current or taking the new-frame flag.
    Mutex* lock() { return &lock_; }
    // Under the lock: the current picture, null when there is none.
    const I420FrameHeader* Current() const { return current_; }
    // Under the lock: whether a picture (or a clear) came since the last call.
    bool TakeNewFrame();

private:
    uint8_t* backBlock_ = nullptr;
    size_t backCapacity_ = 0;
    uint8_t* frontBlock_ = nullptr;
    size_t frontCapacity_ = 0;
    I420FrameHeader* current_ = nullptr;
    bool newFrame_ = false;
    Mutex lock_;
};

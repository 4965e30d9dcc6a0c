// The latest picture of a video view, handed from a producer thread to the GUI thread
// with one copy, through three blocks: the producer copies into its own block without
// the lock and swaps it with the waiting one under the lock; the painter swaps the
// waiting one with its own under the same lock and draws from its own without it. The
// lock is held only for the swaps, so neither side ever waits for the other's copy or
// drawing: the producer is often a capture thread that must keep its pace, and a slow
// repaint (a software rasteriser) must not hold it up. Blocks only grow (to multiples of
// 4096 bytes): a steady stream allocates nothing after its first pictures. One producer
// at a time; one painter thread.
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

    // Producer side: stores a copy of the newest picture other holds (the one its
    // painter draws next), as Store does; false when other holds none. Runs on other's
    // painter thread, while nothing else stores into this buffer: a view that is to
    // show at once what another view shows (the full-screen view as it opens) takes
    // its picture over, since a still screen sends no new one.
    bool StoreLatestOf(VideoFrameBuffer& other);

    // Painter thread: takes over the newest picture if one (or a clear) came since the
    // last call, and sets *isNew then. Returns the picture to draw, null when there is
    // none; it stays valid until the next call.
    const I420FrameHeader* Latest(bool* isNew);

private:
    struct Block {
        uint8_t* memory = nullptr;
        size_t capacity = 0;
        bool hasPicture = false;
    };
    Block back_;     // the producer's
    Block waiting_;  // the newest stored picture, under the lock
    Block front_;    // the painter's
    bool newPicture_ = false;
    Mutex lock_;
};

// Bounded queue of frame references between a producer (capture or mixer thread) and an
// encoder thread. A null entry is an end marker.
#pragma once

#include <cstddef>
#include <deque>

#include "ThreadUtil.h"

struct AVFrame;

class FrameQueue {
public:
    explicit FrameQueue(size_t capacity);
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Queues a clone of frame (null: an end marker). When full, waits up to waitMs for room
    // (waitMs < 0: without limit, 0: not at all); a frame that still finds no room, or a
    // closed queue, is dropped. True when queued.
    bool Push(const AVFrame* frame, int64_t waitMs);
    // Takes the oldest entry; when empty waits up to timeoutMs (0: without limit). False
    // when nothing came. A closed queue still hands out what it holds.
    bool Pop(AVFrame** out, int64_t timeoutMs);
    void Close();
    size_t Size();
    bool Full();

private:
    size_t capacity_;
    bool closed_ = false;
    std::deque<AVFrame*> items_;
    Mutex lock_;
    CondVar notFull_;
    CondVar notEmpty_;
};

/*
 * A mutex-guarded deque of AVFrame references with two condition variables. Push clones the frame
 * before taking the lock, then waits at most once for room. Pop waits at most once for an entry.
 * Close wakes both sides so waiters see the closed flag. Each clone belongs to the queue until
 * someone pops it, and then to the caller.
 */
#include "FrameQueue.h"

extern "C" {
#include <libavutil/frame.h>
}

FrameQueue::FrameQueue(size_t capacity) : capacity_(capacity) {
    MutexInit(&lock_);
    CondInit(&notFull_);
    CondInit(&notEmpty_);
}

FrameQueue::~FrameQueue() {
    // Entries never popped are still owned here and are freed; a null end marker frees to nothing.
    for (AVFrame* frame : items_) av_frame_free(&frame);
    items_.clear();
    CondDestroy(&notEmpty_);
    CondDestroy(&notFull_);
    MutexDestroy(&lock_);
}

bool FrameQueue::Push(const AVFrame* frame, int64_t waitMs) {
    AVFrame* clone = nullptr;
    if (frame) {
        clone = av_frame_clone(frame);
        if (!clone) return false;
    }
    MutexLock(&lock_);
    // There is only one wait: whether it timed out or was woken, the check below decides.
    if (!closed_ && items_.size() >= capacity_ && waitMs != 0) {
        if (waitMs < 0) {
            CondWait(&notFull_, &lock_);
        } else {
            CondTimedWait(&notFull_, &lock_, waitMs);
        }
    }
    if (closed_ || items_.size() >= capacity_) {
        MutexUnlock(&lock_);
        av_frame_free(&clone);
        return false;
    }
    items_.push_back(clone);
    CondSignal(&notEmpty_);
    MutexUnlock(&lock_);
    return true;
}

bool FrameQueue::Pop(AVFrame** out, int64_t timeoutMs) {
    MutexGuard guard(&lock_);
    if (items_.empty() && !closed_) {
        if (timeoutMs == 0) {
            CondWait(&notEmpty_, &lock_);
        } else {
            CondTimedWait(&notEmpty_, &lock_, timeoutMs);
        }
    }
    if (items_.empty()) return false;
    *out = items_.front();
    items_.pop_front();
    CondSignal(&notFull_);
    return true;
}

void FrameQueue::Close() {
    MutexGuard guard(&lock_);
    closed_ = true;
    CondBroadcast(&notFull_);
    CondBroadcast(&notEmpty_);
}

size_t FrameQueue::Size() {
    MutexGuard guard(&lock_);
    return items_.size();
}

bool FrameQueue::Full() {
    MutexGuard guard(&lock_);
    return closed_ || items_.size() >= capacity_;
}

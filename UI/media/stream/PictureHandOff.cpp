/*
 * Keeps kSlots fixed slots, each with a reusable buffer and a holder count, all under lock_; a
 * slot with no holders is free for Acquire. A picture goes through Acquire (the capture thread
 * holds it), Publish (the queue adds a holding), WaitForPicture (the queue's holding passes to the
 * encoder) and one Release per holder. Wake and Stop set flags that WaitForPicture checks on each
 * pass of its loop.
 */
#include "PictureHandOff.h"

#include <chrono>
#include <new>

#include "TimeUtil.h"

PictureHandOff::PictureHandOff() = default;

PictureHandOff::~PictureHandOff() = default;

// A pointer that is not one of these slots' pictures gives null, which Publish, Retain and Release
// treat as nothing to do.
PictureHandOff::Slot* PictureHandOff::SlotOf(Picture* picture) {
    for (Slot& slot : slots_)
        if (&slot.picture == picture) return &slot;
    return nullptr;
}

PictureHandOff::Picture* PictureHandOff::Acquire(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    // For example, 16 x 10 gives 160 luma bytes plus 2 * (8 * 5) chroma bytes, 240 in all.
    const size_t bytes = lumaBytes + 2 * (static_cast<size_t>(width / 2) * (height / 2));
    Slot* free = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A slot that already has the memory is preferred, so sizes that alternate do
        // not make every slot grow.
        for (Slot& slot : slots_) {
            if (slot.holders != 0) continue;
            if (!free || (slot.capacity >= bytes && free->capacity < bytes)) free = &slot;
        }
        if (!free) return nullptr;
        // Taking the holding under the lock reserves the slot, so the allocation below runs
        // outside the lock without another Acquire claiming it.
        free->holders = 1;
    }
    // Only the capture thread converts, so a slot it holds alone is its own to grow.
    if (free->capacity < bytes) {
        free->memory.reset(new (std::nothrow) uint8_t[bytes]);
        // reset has already freed the old memory, so a failed allocation leaves the slot with
        // capacity 0; Release then frees the slot itself.
        free->capacity = free->memory ? bytes : 0;
        if (!free->memory) {
            Release(&free->picture);
            return nullptr;
        }
    }
    Picture& picture = free->picture;
    picture.y = free->memory.get();
    picture.u = picture.y + lumaBytes;
    picture.v = picture.u + static_cast<size_t>(width / 2) * (height / 2);
    picture.width = width;
    picture.height = height;
    picture.capturedNs = 0;
    return &picture;
}

int PictureHandOff::Publish(Picture* picture) {
    int pushedOut = 0;
    // The queue holds at most kQueued before this push, so at most one slot is pushed out per
    // call.
    Slot* dropped[kQueued] = {};
    {
        std::lock_guard<std::mutex> guard(lock_);
        Slot* slot = SlotOf(picture);
        // After Stop the picture is not queued, and the caller keeps its own holding.
        if (!slot || stopped_) return 0;
        ++slot->holders;
        queue_.push_back(slot);
        // With kQueued 2 and two pictures waiting, a third push drops the oldest.
        while (static_cast<int>(queue_.size()) > kQueued) {
            dropped[pushedOut++] = queue_.front();
            queue_.pop_front();
        }
        pushedOut_ += pushedOut;
        for (int i = 0; i < pushedOut; ++i) --dropped[i]->holders;
    }
    ready_.notify_one();
    return pushedOut;
}

void PictureHandOff::Retain(Picture* picture) {
    std::lock_guard<std::mutex> guard(lock_);
    if (Slot* slot = SlotOf(picture)) ++slot->holders;
}

void PictureHandOff::Release(Picture* picture) {
    if (!picture) return;
    std::lock_guard<std::mutex> guard(lock_);
    Slot* slot = SlotOf(picture);
    // An extra Release never drives the count below zero.
    if (slot && slot->holders > 0) --slot->holders;
}

PictureHandOff::Picture* PictureHandOff::WaitForPicture(int64_t deadlineNs) {
    std::unique_lock<std::mutex> guard(lock_);
    // Every condition is checked again after each wait. Stop comes before a queued picture, and a
    // queued picture comes before a wake, which stays pending for the next call.
    for (;;) {
        if (stopped_) return nullptr;
        if (!queue_.empty()) {
            Slot* slot = queue_.front();
            queue_.pop_front();
            return &slot->picture;  // the queue's holding passes to the caller
        }
        if (woken_) {
            woken_ = false;
            return nullptr;
        }
        if (deadlineNs < 0) {
            ready_.wait(guard);
            continue;
        }
        // The time left is recomputed on each pass, so an early wakeup does not push the deadline
        // back.
        const int64_t left = deadlineNs - NowNs();
        if (left <= 0) return nullptr;
        ready_.wait_for(guard, std::chrono::nanoseconds(left));
    }
}

void PictureHandOff::Wake() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Setting the flag under the lock keeps a waiter from missing it between its check and its
        // wait.
        woken_ = true;
    }
    ready_.notify_one();
}

void PictureHandOff::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopped_ = true;
        // Only the queue's holdings are dropped; the encoder and the capture thread still hold
        // theirs.
        for (Slot* slot : queue_) --slot->holders;
        queue_.clear();
    }
    ready_.notify_all();
}

bool PictureHandOff::Stopped() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stopped_;
}

int64_t PictureHandOff::PushedOut() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pushedOut_;
}

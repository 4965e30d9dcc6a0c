// Converted pictures on their way from the capture thread to the encoding thread, so
// that neither stage waits for the other: a slow encode does not hold up the next
// grab, and a late grab does not hold up the encoder. A few I420 pictures are kept in
// slots that are allocated once and reused; each slot counts its holders (the capture
// thread's newest picture, the queue, the encoder's last picture) and is free again
// when none is left. The queue keeps at most kQueued pictures: a picture arriving at a
// full queue pushes the oldest waiting one out (counted), so a hiccup of the encoder
// of up to kQueued pictures costs none, and a persistently slow one always encodes the
// newest. Nothing here ever waits except WaitForPicture.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class PictureHandOff {
public:
    static constexpr int kQueued = 2;
    // The queue's pictures, one being converted into, the encoder's and the capture
    // thread's newest (which is always among the first two or the encoder's).
    static constexpr int kSlots = kQueued + 2;

    struct Picture {
        uint8_t* y = nullptr;
        uint8_t* u = nullptr;
        uint8_t* v = nullptr;
        int width = 0;  // a multiple of 8, even height: strides are width and width / 2
        int height = 0;
        int64_t capturedNs = 0;
    };

    PictureHandOff();
    ~PictureHandOff();
    PictureHandOff(const PictureHandOff&) = delete;
    PictureHandOff& operator=(const PictureHandOff&) = delete;

    // Capture thread: a free picture of width x height to convert into, held once by
    // the caller; null when no slot is free or its memory cannot be had.
    Picture* Acquire(int width, int height);
    // Capture thread: queues a picture it holds (adding the queue as a holder) and
    // wakes the encoder. Returns how many waiting pictures it pushed out.
    int Publish(Picture* picture);
    // Any thread: one more holder of a picture that is held.
    void Retain(Picture* picture);
    // Any thread: drops one holding; null is ignored.
    void Release(Picture* picture);

    // Encoder thread: the oldest queued picture (the caller becomes its holder), or null
    // when Wake was called, Stop was called or the deadline (on the NowNs clock; < 0:
    // none) passed first.
    Picture* WaitForPicture(int64_t deadlineNs);
    // Makes a waiting WaitForPicture return (also a later one that did not wait yet).
    void Wake();
    // WaitForPicture returns null from now on; queued pictures are released.
    void Stop();
    bool Stopped() const;

    int64_t PushedOut() const;

private:
    struct Slot {
        Picture picture;
        std::unique_ptr<uint8_t[]> memory;
        size_t capacity = 0;
        int holders = 0;
    };
    Slot* SlotOf(Picture* picture);

    mutable std::mutex lock_;
    std::condition_variable ready_;
    Slot slots_[kSlots];
    std::deque<Slot*> queue_;
    bool woken_ = false;
    bool stopped_ = false;
    int64_t pushedOut_ = 0;
};

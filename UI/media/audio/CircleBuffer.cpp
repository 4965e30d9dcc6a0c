/*
 * Keeps bytes in one heap block whose used span runs size_ bytes from startPos_ and may wrap past
 * the block's end to offset 0, with endPos_ kept at (startPos_ + size_) % capacity_. Every write
 * first grows the block through EnsureCapacity and then copies with CopyIn, which splits a span at
 * the block's end; reads and pops go through CopyOut the same way.
 */
#include "CircleBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

CircleBuffer::~CircleBuffer() { Free(); }

void CircleBuffer::Free() {
    std::free(data_);
    data_ = nullptr;
    size_ = startPos_ = endPos_ = capacity_ = 0;
}

void CircleBuffer::Clear() {
    size_ = 0;
    startPos_ = endPos_ = 0;
}

void CircleBuffer::EnsureCapacity(size_t needed) {
    if (needed <= capacity_) return;
    // Doubling zero gives zero on first use, so the first block is exactly the bytes needed; the
    // allocation is rounded up to 32 bytes, but capacity_ keeps the unrounded size.
    size_t newCapacity = capacity_ * 2;
    if (newCapacity < needed) newCapacity = needed;
    size_t allocated = (newCapacity + 31) & ~static_cast<size_t>(31);
    void* storage = nullptr;
    if (posix_memalign(&storage, 32, allocated) != 0) throw std::bad_alloc();
    auto* fresh = static_cast<uint8_t*>(storage);
    if (data_ && capacity_) std::memcpy(fresh, data_, capacity_);
    // Wrapped data: its tail part moves to the end of the larger storage.
    if (size_ && startPos_ != 0 && startPos_ >= endPos_) {
        // Example: capacity 8, start 6, size 4 (end 2); with 16 bytes the two tail bytes move to
        // 14 and 15, start becomes 14, and end becomes (14 + 4) % 16 = 2.
        size_t tail = capacity_ - startPos_;
        std::memmove(fresh + newCapacity - tail, fresh + startPos_, tail);
        startPos_ = newCapacity - tail;
    }
    std::free(data_);
    data_ = fresh;
    capacity_ = newCapacity;
    endPos_ = (startPos_ + size_) % capacity_;
}

void CircleBuffer::CopyIn(size_t position, const void* bytes, size_t n) {
    // first is what fits before the block's end; the rest wraps to offset 0, so n must not exceed
    // capacity_.
    size_t first = capacity_ - position < n ? capacity_ - position : n;
    std::memcpy(data_ + position, bytes, first);
    if (n > first) std::memcpy(data_, static_cast<const uint8_t*>(bytes) + first, n - first);
}

void CircleBuffer::Zero(size_t position, size_t n) {
    size_t first = capacity_ - position < n ? capacity_ - position : n;
    std::memset(data_ + position, 0, first);
    if (n > first) std::memset(data_, 0, n - first);
}

void CircleBuffer::CopyOut(size_t position, void* destination, size_t n) const {
    size_t first = capacity_ - position < n ? capacity_ - position : n;
    std::memcpy(destination, data_ + position, first);
    if (n > first) std::memcpy(static_cast<uint8_t*>(destination) + first, data_, n - first);
}

void CircleBuffer::PushBack(const void* bytes, size_t n) {
    if (n == 0) return;
    EnsureCapacity(size_ + n);
    CopyIn(endPos_, bytes, n);
    endPos_ = (endPos_ + n) % capacity_;
    size_ += n;
}

void CircleBuffer::PushFront(const void* bytes, size_t n) {
    if (n == 0) return;
    EnsureCapacity(size_ + n);
    if (size_ == 0) {
        startPos_ = endPos_ = 0;
        CopyIn(0, bytes, n);
        // An empty buffer restarts at offset 0; when n equals the capacity, the end wraps to 0.
        endPos_ = n % capacity_;
    } else {
        // Moves the front back n bytes, adding capacity_ first so the unsigned subtraction cannot
        // go below zero.
        startPos_ = (startPos_ + capacity_ - n) % capacity_;
        CopyIn(startPos_, bytes, n);
    }
    size_ += n;
}

void CircleBuffer::Place(size_t position, const void* bytes, size_t n) {
    size_t end = position + n;
    if (end > size_) {
        size_t grow = end - size_;
        EnsureCapacity(end);
        // Example: size 4 and Place(6, x, 2) zero 4 bytes at the back, making size 8, then write 2
        // bytes at offset 6 from the front.
        Zero(endPos_, grow);
        endPos_ = (endPos_ + grow) % capacity_;
        size_ = end;
    }
    if (n) CopyIn((startPos_ + position) % capacity_, bytes, n);
}

void CircleBuffer::PopFront(void* destination, size_t n) {
    if (n > size_) n = size_;
    if (n == 0) return;
    if (destination) CopyOut(startPos_, destination, n);
    size_ -= n;
    // Emptying resets both positions to 0, so the next data starts unwrapped.
    if (size_ == 0) {
        startPos_ = endPos_ = 0;
    } else {
        startPos_ = (startPos_ + n) % capacity_;
    }
}

void CircleBuffer::PopBack(void* destination, size_t n) {
    if (n > size_) n = size_;
    if (n == 0) return;
    size_t position = (endPos_ + capacity_ - n) % capacity_;
    if (destination) CopyOut(position, destination, n);
    size_ -= n;
    if (size_ == 0) {
        startPos_ = endPos_ = 0;
    } else {
        endPos_ = position;
    }
}

void CircleBuffer::PeekFront(void* destination, size_t n) const {
    if (n > size_) n = size_;
    if (n) CopyOut(startPos_, destination, n);
}

void CircleBuffer::PeekBack(void* destination, size_t n) const {
    if (n > size_) n = size_;
    if (n) CopyOut((endPos_ + capacity_ - n) % capacity_, destination, n);
}

// Byte ring buffer that grows by doubling (storage aligned to 32 bytes) and never shrinks.
#pragma once

#include <cstddef>
#include <cstdint>

class CircleBuffer {
public:
    CircleBuffer() = default;
    ~CircleBuffer();
    CircleBuffer(const CircleBuffer&) = delete;
    CircleBuffer& operator=(const CircleBuffer&) = delete;

    void PushBack(const void* bytes, size_t n);
    void PushFront(const void* bytes, size_t n);
    // Grows the held data with zeros at the back to at least position + n bytes, then
    // overwrites n bytes starting position bytes behind the front.
    void Place(size_t position, const void* bytes, size_t n);
    // Callers never remove or peek more than Size() bytes.
    void PopFront(void* destination, size_t n);
    void PopBack(void* destination, size_t n);
    void PeekFront(void* destination, size_t n) const;
    void PeekBack(void* destination, size_t n) const;
    void Clear();
    void Free();

    size_t Size() const { return size_; }
    size_t Capacity() const { return capacity_; }

private:
    void EnsureCapacity(size_t needed);
    void CopyIn(size_t position, const void* bytes, size_t n);
    void CopyOut(size_t position, void* destination, size_t n) const;
    void Zero(size_t position, size_t n);

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t startPos_ = 0;
    size_t endPos_ = 0;
    size_t capacity_ = 0;
};

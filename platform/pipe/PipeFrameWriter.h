// Queues PipeFrames in place in a fixed 12288-byte buffer. A frame that does not fit
// into the free part is refused rather than overrunning or growing the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class PipeFrameWriter {
public:
    static constexpr size_t kBufferSize = 12288;

    PipeFrameWriter();
    PipeFrameWriter(const PipeFrameWriter&) = delete;
    PipeFrameWriter& operator=(const PipeFrameWriter&) = delete;

    // Appends one frame; false (nothing queued) for an empty payload, one too long for
    // a frame or one that does not fit behind the bytes already queued.
    bool Append(const void* payload, size_t length);

    const uint8_t* Data() const { return buffer_.get(); }
    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    // Drops the first `count` queued bytes (those just written).
    void Consume(size_t count);
    void Clear() { size_ = 0; }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    size_t size_ = 0;
};

// Parses PipeFrames in place: a 4-byte big-endian length (1 to 0x7FFFFFFF), then that
// many payload bytes. The buffer is fixed at 12288 bytes, so a payload can hold at most
// 12284 bytes; a longer announced length can never complete and is refused at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class NamedPipeCallback;

class PipeFrameReader {
public:
    static constexpr size_t kBufferSize = 12288;
    static constexpr size_t kHeaderSize = 4;
    static constexpr size_t kMaxPayload = kBufferSize - kHeaderSize;

    enum class Result { kOk, kInvalid };

    PipeFrameReader();
    PipeFrameReader(const PipeFrameReader&) = delete;
    PipeFrameReader& operator=(const PipeFrameReader&) = delete;

    // Where the next read may write, and how many bytes fit there.
    uint8_t* WritePointer() { return buffer_.get() + held_; }
    size_t FreeSpace() const { return kBufferSize - held_; }

    // Takes `count` bytes just written at WritePointer() and hands every complete frame
    // to the callback (when there is one), oldest first. kInvalid on a length of 0, with
    // the top bit set or beyond the buffer; the held bytes are then discarded.
    Result Commit(size_t count, NamedPipeCallback* callback);

    // Copies bytes in and parses; kInvalid also when they do not fit.
    Result Feed(const void* data, size_t count, NamedPipeCallback* callback);

    size_t Held() const { return held_; }
    void Clear() { held_ = 0; }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    size_t held_ = 0;
};

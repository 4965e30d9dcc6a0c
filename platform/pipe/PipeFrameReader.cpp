/*
 * Holds received bytes in a fixed buffer and cuts complete length-prefixed frames off its front.
 * Commit walks frames from offset 0, calls the callback for each, then moves the unfinished tail
 * down so the next read appends behind it. Feed is the copy-in path for callers without their own
 * read.
 */
#include "PipeFrameReader.h"

#include <cstring>

#include "NamedPipeCallback.h"

PipeFrameReader::PipeFrameReader() : buffer_(new uint8_t[kBufferSize]) {}

PipeFrameReader::Result PipeFrameReader::Commit(size_t count, NamedPipeCallback* callback) {
    if (count > FreeSpace()) {
        held_ = 0;
        return Result::kInvalid;
    }
    held_ += count;
    size_t start = 0;
    // Four bytes alone are kept until more arrive, whatever length they announce.
    while (held_ - start > kHeaderSize) {
        const uint8_t* p = buffer_.get() + start;
        // The length is big-endian: bytes 00 00 01 00 give 256.
        uint32_t length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        if (length == 0 || (length & 0x80000000u) != 0 || length > kMaxPayload) {
            held_ = 0;
            return Result::kInvalid;
        }
        // For example, a header announcing 256 with only 100 payload bytes held stops here until
        // more arrive.
        if (held_ - start < kHeaderSize + length) {
            break;
        }
        if (callback) {
            callback->OnMessage(reinterpret_cast<const char*>(p + kHeaderSize), int(length));
        }
        start += kHeaderSize + length;
    }
    if (start > 0) {
        // memmove, because the tail and the buffer start may overlap.
        std::memmove(buffer_.get(), buffer_.get() + start, held_ - start);
        held_ -= start;
    }
    return Result::kOk;
}

PipeFrameReader::Result PipeFrameReader::Feed(const void* data, size_t count, NamedPipeCallback* callback) {
    if (count > FreeSpace()) {
        held_ = 0;
        return Result::kInvalid;
    }
    std::memcpy(WritePointer(), data, count);
    return Commit(count, callback);
}

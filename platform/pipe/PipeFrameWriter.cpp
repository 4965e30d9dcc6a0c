/*
 * Builds frames in a fixed send queue. Append writes a 4-byte big-endian length and the payload
 * behind the queued bytes. Consume drops what was written and moves the rest to the front, so
 * Data() always starts at the oldest unsent byte.
 */
#include "PipeFrameWriter.h"

#include <cstring>

#include "PipeFrameReader.h"

PipeFrameWriter::PipeFrameWriter() : buffer_(new uint8_t[kBufferSize]) {}

bool PipeFrameWriter::Append(const void* payload, size_t length) {
    if (length == 0 || length > PipeFrameReader::kMaxPayload) {
        return false;
    }
    // For example, with 12000 bytes queued, 288 bytes are free, so at most a 284-byte payload
    // fits.
    if (kBufferSize - size_ < PipeFrameReader::kHeaderSize + length) {
        return false;
    }
    uint8_t* p = buffer_.get() + size_;
    p[0] = uint8_t(length >> 24);
    p[1] = uint8_t(length >> 16);
    p[2] = uint8_t(length >> 8);
    p[3] = uint8_t(length);
    std::memcpy(p + PipeFrameReader::kHeaderSize, payload, length);
    size_ += PipeFrameReader::kHeaderSize + length;
    return true;
}

void PipeFrameWriter::Consume(size_t count) {
    if (count >= size_) {
        size_ = 0;
        return;
    }
    std::memmove(buffer_.get(), buffer_.get() + count, size_ - count);
    size_ -= count;
}

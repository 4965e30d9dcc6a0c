/*
 * Parses the media stream as a state machine over a frame's parts. The order is header, then an
 * extension when its length is non-zero, then size, then payload or skip, and back to header.
 * Callers write up to Wanted bytes at WritePointer and then call Commit, or hand a buffer to Feed,
 * which does both in a loop. Each Finish step checks its bounds and picks the next part, and a
 * Fail lasts until Reset. A delivered payload stays allocated from the pool until the next Commit
 * outside the payload part, SetPool, Fail, Reset or destruction.
 */
#include "mediaframereader.h"

#include <cstring>

#include "corelink/PoolInterface.h"
#include "mirrorcallback.h"

namespace mirror {

namespace {

uint32_t ReadBigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

MediaFrameReader::MediaFrameReader(pp::PoolInterface* pool) : pool_(pool) {}

MediaFrameReader::~MediaFrameReader() { ReleasePayload(); }

void MediaFrameReader::SetPool(pp::PoolInterface* pool) {
    // A payload half read from the old pool is lost with it: start over at a frame.
    if (part_ == Part::kPayload) Reset();
    ReleasePayload();
    pool_ = pool;
}

uint8_t* MediaFrameReader::WritePointer() {
    switch (part_) {
    case Part::kHeader:
        return header_ + filled_;
    case Part::kExtension:
        return extension_ + filled_;
    case Part::kSize:
        return sizeField_ + filled_;
    case Part::kPayload:
        return reinterpret_cast<uint8_t*>(payload_->data) + filled_;
    case Part::kSkip:
        return scratch_;
    case Part::kFailed:
        break;
    }
    return nullptr;
}

size_t MediaFrameReader::Wanted() const {
    if (part_ == Part::kFailed) return 0;
    const size_t left = partSize_ - filled_;
    // Only skipping is capped, at the scratch size: skipping a 10000-byte payload asks for 4096,
    // 4096, then 1808 bytes, each overwriting scratch_.
    return part_ == Part::kSkip && left > sizeof scratch_ ? sizeof scratch_ : left;
}

MediaFrameReader::Status MediaFrameReader::Commit(size_t count) {
    if (part_ == Part::kFailed) return Status::kError;
    // The frame handed out last is done with once more bytes arrive.
    if (part_ != Part::kPayload) ReleasePayload();
    // Checked before filled_ grows, so filled_ never exceeds partSize_.
    if (count > Wanted()) return Fail(Error::kOverrun);
    filled_ += count;
    if (filled_ < partSize_) return Status::kNeedMore;
    switch (part_) {
    case Part::kHeader:
        return FinishHeader();
    case Part::kExtension:
        return FinishExtension();
    case Part::kSize:
        return FinishSize();
    case Part::kPayload:
        return Deliver();
    case Part::kSkip:
        // The skipped frame is counted but never delivered, and reading goes on at the next
        // header.
        ++skipped_;
        part_ = Part::kHeader;
        partSize_ = kHeaderSize;
        filled_ = 0;
        return Status::kNeedMore;
    case Part::kFailed:
        break;
    }
    return Status::kError;
}

MediaFrameReader::Status MediaFrameReader::FinishHeader() {
    type_ = ReadBigEndian32(header_);
    const uint32_t extensionLength = ReadBigEndian32(header_ + 4);
    // Reset here so that a frame without an extension does not carry the previous frame's kind.
    kind_ = kNoKind;
    filled_ = 0;
    if (extensionLength == 0) {
        part_ = Part::kSize;
        partSize_ = kSizeFieldSize;
        return Status::kNeedMore;
    }
    // Lengths 1 through 7 cannot hold both words; a length of 12 reads 12 bytes, of which only the
    // first 8 are looked at.
    if (extensionLength < 8) return Fail(Error::kShortExtension);
    if (extensionLength > kMaxExtension) return Fail(Error::kExtensionTooLong);
    part_ = Part::kExtension;
    partSize_ = extensionLength;
    return Status::kNeedMore;
}

MediaFrameReader::Status MediaFrameReader::FinishExtension() {
    // The first extension word must be 1; the second becomes the frame's kind, such as
    // kKeyFrameKind for a key frame.
    if (ReadBigEndian32(extension_) != 1) return Fail(Error::kBadExtension);
    kind_ = ReadBigEndian32(extension_ + 4);
    part_ = Part::kSize;
    partSize_ = kSizeFieldSize;
    filled_ = 0;
    return Status::kNeedMore;
}

MediaFrameReader::Status MediaFrameReader::FinishSize() {
    const uint32_t size = ReadBigEndian32(sizeField_);
    if (size > kMaxPayload) return Fail(Error::kPayloadTooLarge);
    // An empty payload is delivered at once without a buffer: part_ is still kSize, so Deliver
    // sets size 0 and null data.
    if (size == 0) return Deliver();
    if (size > allocationLimit_) {
        part_ = Part::kSkip;
        partSize_ = size;
        filled_ = 0;
        return Status::kNeedMore;
    }
    // The buffer gets kMirrorDataPadding extra bytes, zeroed past the payload; with no pool this
    // fails as out of memory.
    payload_ = pool_ ? pool_->Alloc(size + kMirrorDataPadding) : nullptr;
    if (!payload_) return Fail(Error::kNoMemory);
    std::memset(payload_->data + size, 0, kMirrorDataPadding);
    part_ = Part::kPayload;
    partSize_ = size;
    filled_ = 0;
    return Status::kNeedMore;
}

MediaFrameReader::Status MediaFrameReader::Deliver() {
    frame_.type = type_;
    frame_.kind = kind_;
    frame_.size = part_ == Part::kPayload ? uint32_t(partSize_) : 0;
    frame_.data = frame_.size > 0 ? reinterpret_cast<const uint8_t*>(payload_->data) : nullptr;
    part_ = Part::kHeader;
    partSize_ = kHeaderSize;
    filled_ = 0;
    return Status::kFrame;
}

MediaFrameReader::Status MediaFrameReader::Fail(Error error) {
    ReleasePayload();
    error_ = error;
    part_ = Part::kFailed;
    filled_ = 0;
    partSize_ = 0;
    return Status::kError;
}

// Clearing frame_ as well means Current never points at a freed buffer.
void MediaFrameReader::ReleasePayload() {
    if (payload_ && pool_) pool_->Free(payload_, 0);
    payload_ = nullptr;
    frame_ = Frame();
}

MediaFrameReader::Status MediaFrameReader::Feed(const uint8_t* data, size_t size,
                                                const std::function<void(const Frame&)>& onFrame) {
    Status status = part_ == Part::kFailed ? Status::kError : Status::kNeedMore;
    while (size > 0 && status != Status::kError) {
        size_t count = Wanted();
        if (count > size) count = size;
        std::memcpy(WritePointer(), data, count);
        data += count;
        size -= count;
        status = Commit(count);
        // onFrame runs before the next Commit, which is when this frame's buffer is released.
        if (status == Status::kFrame && onFrame) onFrame(frame_);
    }
    return status;
}

void MediaFrameReader::Reset() {
    ReleasePayload();
    part_ = Part::kHeader;
    partSize_ = kHeaderSize;
    filled_ = 0;
    // error_ is cleared only here, so LastError keeps reporting a failure until Reset.
    error_ = Error::kNone;
}

const char* MediaFrameReader::ErrorText(Error error) {
    switch (error) {
    case Error::kNone:
        return "no error";
    case Error::kShortExtension:
        return "extension shorter than its two words";
    case Error::kBadExtension:
        return "extension does not start with 1";
    case Error::kExtensionTooLong:
        return "extension too long";
    case Error::kPayloadTooLarge:
        return "payload too large";
    case Error::kNoMemory:
        return "no buffer for the payload";
    case Error::kOverrun:
        return "more bytes than asked for";
    }
    return "unknown";
}

}  // namespace mirror

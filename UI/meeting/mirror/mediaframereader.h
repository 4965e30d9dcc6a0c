// MirrorMediaFrame, the phone's media stream, read incrementally: each part of a frame
// (the 8-byte header of type and extension length, the extension, the 4-byte payload
// size, the payload) is asked for exactly, so a socket can read straight into the
// payload buffer and a frame that arrives in pieces is put together whole.
//
// Every length comes from a peer that has not proven anything yet, so each is bounded
// before anything is sized by it; a frame that breaks a bound, an extension too short to
// hold its two words or one whose first word is not 1 is an error, after which the
// reader takes nothing more until Reset. A payload above the allocation limit (which the
// owner keeps small until the peer has proven itself) is read through a small scratch
// area and dropped, never allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pp {
class PoolInterface;
struct FLMemNode;
}  // namespace pp

namespace mirror {

class MediaFrameReader {
public:
    static constexpr uint32_t kKeyType = 0;
    static constexpr uint32_t kMediaType = 1;
    // The extension kind of a key frame.
    static constexpr int64_t kKeyFrameKind = 2;
    // Kind of a frame without an extension.
    static constexpr int64_t kNoKind = -1;

    static constexpr size_t kHeaderSize = 8;
    static constexpr size_t kSizeFieldSize = 4;
    // The extension holds two words; further bytes are skipped, up to this many in all.
    static constexpr uint32_t kMaxExtension = 4096;
    // Far above any phone screen's key frame.
    static constexpr uint32_t kMaxPayload = 16u << 20;

    enum class Status { kNeedMore, kFrame, kError };
    enum class Error {
        kNone,
        kShortExtension,
        kBadExtension,
        kExtensionTooLong,
        kPayloadTooLarge,
        kNoMemory,
        kOverrun,  // Commit of more bytes than were asked for
    };

    struct Frame {
        uint32_t type = 0;
        int64_t kind = kNoKind;
        // Followed by kMirrorDataPadding zero bytes; null when size is 0.
        const uint8_t* data = nullptr;
        uint32_t size = 0;
    };

    // Payload buffers come from the pool (not owned).
    explicit MediaFrameReader(pp::PoolInterface* pool);
    // Another pool from the next frame on; the frame handed out last is released first.
    void SetPool(pp::PoolInterface* pool);
    // Payloads above `bytes` (at most kMaxPayload) are dropped without a buffer. Applies
    // from the next frame's size on. kMaxPayload at first.
    void SetAllocationLimit(uint32_t bytes) { allocationLimit_ = bytes < kMaxPayload ? bytes : kMaxPayload; }
    // Frames dropped for the allocation limit so far.
    uint64_t Skipped() const { return skipped_; }
    ~MediaFrameReader();
    MediaFrameReader(const MediaFrameReader&) = delete;
    MediaFrameReader& operator=(const MediaFrameReader&) = delete;

    // Where the next bytes of the stream go, and how many the current part still needs
    // (0 after an error).
    uint8_t* WritePointer();
    size_t Wanted() const;

    // Takes `count` (at most Wanted()) bytes written at WritePointer(). kFrame: Current()
    // holds a whole frame, valid until the next Commit, Feed or Reset.
    Status Commit(size_t count);
    const Frame& Current() const { return frame_; }
    Error LastError() const { return error_; }

    // Copies bytes in and hands every whole frame to onFrame; kError at the first error
    // (the bytes after it are not read).
    Status Feed(const uint8_t* data, size_t size, const std::function<void(const Frame&)>& onFrame);

    // Back to the start of a frame, for a new stream.
    void Reset();

    static const char* ErrorText(Error error);

private:
    enum class Part { kHeader, kExtension, kSize, kPayload, kSkip, kFailed };

    Status Fail(Error error);
    Status FinishHeader();
    Status FinishExtension();
    Status FinishSize();
    Status Deliver();
    void ReleasePayload();

    pp::PoolInterface* pool_;
    Part part_ = Part::kHeader;
    Error error_ = Error::kNone;
    // Bytes of the current part received so far.
    size_t filled_ = 0;
    size_t partSize_ = kHeaderSize;

    uint8_t header_[kHeaderSize] = {};
    uint8_t sizeField_[kSizeFieldSize] = {};
    uint8_t extension_[kMaxExtension] = {};
    uint32_t type_ = 0;
    int64_t kind_ = kNoKind;
    pp::FLMemNode* payload_ = nullptr;
    Frame frame_;
    uint32_t allocationLimit_ = kMaxPayload;
    uint64_t skipped_ = 0;
    uint8_t scratch_[4096] = {};
};

}  // namespace mirror

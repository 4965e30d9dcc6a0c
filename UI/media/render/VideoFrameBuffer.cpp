/*
 * Copies each producer picture into one malloc'd block laid out as an I420FrameHeader followed by
 * the Y, U and V planes, then rotates the three blocks under lock_. Store fills back_ and swaps it
 * into waiting_. Latest swaps waiting_ into front_ for the painter. StoreLatestOf reads another
 * buffer's newest block and feeds it through Store. newPicture_ is the only state both sides read
 * and write: it says waiting_ holds something the painter has not taken yet.
 */
#include "VideoFrameBuffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Capacities round up to this step: a need of 5000 bytes gets an 8192-byte block.
constexpr size_t kBlockStep = 4096;

// Copies rows chroma rows of stride bytes each. When the block keeps one more row (odd height),
// that extra row repeats the last one copied. For example, height 5 gives rows 2 and keptRows 3,
// so row 2 becomes a copy of row 1.
void CopyChroma(uint8_t* to, const uint8_t* from, int stride, int rows, int keptRows) {
    const size_t rowBytes = static_cast<size_t>(stride);
    std::memcpy(to, from, rowBytes * rows);
    if (keptRows == rows) return;
    uint8_t* last = to + rowBytes * rows;
    // rows is 0 only for height 1, where keptRows is 1 and there is no row to repeat.
    if (rows > 0)
        std::memcpy(last, last - rowBytes, rowBytes);
    else
        std::memset(last, 128, rowBytes);  // a one-row picture has no chroma row: grey
}

}  // namespace

VideoFrameBuffer::VideoFrameBuffer() { MutexInit(&lock_); }

VideoFrameBuffer::~VideoFrameBuffer() {
    std::free(back_.memory);
    std::free(waiting_.memory);
    std::free(front_.memory);
    MutexDestroy(&lock_);
}

bool VideoFrameBuffer::Store(const I420Frame& frame) {
    I420FrameHeader* header = nullptr;
    if (frame.y) {
        // Rows of the chroma planes hold (width + 1) / 2 samples.
        const int chromaWidth = (frame.width + 1) / 2;
        // The checks run before back_ is touched, so a rejected picture changes nothing. Width 5,
        // for instance, needs chroma strides of at least 3.
        if (!frame.u || !frame.v || frame.width <= 0 || frame.height <= 0 || frame.strideY < frame.width ||
            frame.strideU < chromaWidth || frame.strideV < chromaWidth) {
            return false;
        }
        // The producer's chroma planes are read for height / 2 rows; the blocks keep
        // (height + 1) / 2, the last one repeated for an odd height, so a converter that
        // reads a chroma row for every second luma row stays inside the block.
        const int chromaRows = frame.height / 2, keptChromaRows = (frame.height + 1) / 2;
        // Sizes follow the producer's strides rather than the widths, so the header keeps those
        // strides.
        const size_t sizeY = static_cast<size_t>(frame.strideY) * frame.height;
        const size_t sizeU = static_cast<size_t>(frame.strideU) * keptChromaRows;
        const size_t sizeV = static_cast<size_t>(frame.strideV) * keptChromaRows;
        const size_t needed = sizeof(I420FrameHeader) + sizeY + sizeU + sizeV;
        // The block is replaced only when too small. On malloc failure the old block is kept and
        // nothing is swapped.
        if (needed > back_.capacity) {
            const size_t capacity = (needed + kBlockStep - 1) / kBlockStep * kBlockStep;
            auto* block = static_cast<uint8_t*>(std::malloc(capacity));
            if (!block) return false;
            std::free(back_.memory);
            back_.memory = block;
            back_.capacity = capacity;
        }
        header = reinterpret_cast<I420FrameHeader*>(back_.memory);
        header->width = static_cast<uint32_t>(frame.width);
        header->height = static_cast<uint32_t>(frame.height);
        header->strideY = static_cast<uint32_t>(frame.strideY);
        header->strideU = static_cast<uint32_t>(frame.strideU);
        header->strideV = static_cast<uint32_t>(frame.strideV);
        header->Y = back_.memory + sizeof(I420FrameHeader);
        header->U = header->Y + sizeY;
        header->V = header->U + sizeU;
        header->data = header->Y;
        std::memcpy(header->Y, frame.y, sizeY);
        CopyChroma(header->U, frame.u, frame.strideU, chromaRows, keptChromaRows);
        CopyChroma(header->V, frame.v, frame.strideV, chromaRows, keptChromaRows);
    }
    // With a null y the header stays null, so the swapped-in block says "no picture"; Latest then
    // returns null while still setting *isNew.
    back_.hasPicture = header != nullptr;
    // The copy above ran without the lock because back_ belongs to the producer alone.
    MutexGuard guard(&lock_);
    // back_ now holds the previous waiting block, so a picture the painter never took is
    // overwritten by the next Store.
    std::swap(back_, waiting_);
    newPicture_ = true;
    return true;
}

bool VideoFrameBuffer::StoreLatestOf(VideoFrameBuffer& other) {
    if (&other == this) return false;
    // Under other's lock: its producer may swap the waiting block away meanwhile. The
    // front block is other's painter's, which is the calling thread.
    MutexGuard guard(&other.lock_);
    // newPicture_ means waiting_ is newer than front_, and so is what other's painter draws next.
    const Block& newest = other.newPicture_ ? other.waiting_ : other.front_;
    if (!newest.hasPicture) return false;
    const auto* header = reinterpret_cast<const I420FrameHeader*>(newest.memory);
    const I420Frame frame{header->Y,
                          header->U,
                          header->V,
                          static_cast<int>(header->strideY),
                          static_cast<int>(header->strideU),
                          static_cast<int>(header->strideV),
                          static_cast<int>(header->width),
                          static_cast<int>(header->height)};
    // Store takes this buffer's lock while other's is still held, which keeps newest's memory from
    // being swapped to other's producer during the copy.
    return Store(frame);
}

const I420FrameHeader* VideoFrameBuffer::Latest(bool* isNew) {
    {
        MutexGuard guard(&lock_);
        *isNew = newPicture_;
        if (newPicture_) {
            // The old front block goes to waiting_, from where the next Store's swap hands it to
            // back_ for reuse.
            std::swap(waiting_, front_);
            newPicture_ = false;
        }
    }
    // front_ is read outside the lock: only this thread swaps it, so it stays put until the next
    // call.
    return front_.hasPicture ? reinterpret_cast<const I420FrameHeader*>(front_.memory) : nullptr;
}

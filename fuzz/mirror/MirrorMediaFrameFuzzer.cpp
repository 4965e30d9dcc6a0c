// A phone's media stream through the frame reader, cut into reads of fuzzed sizes: the
// frames and the error must not depend on where the reads were cut, no frame may break a
// bound, and every payload must be followed by its zero padding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "corelink/PoolInterface.h"
#include "mediaframereader.h"
#include "mirrorcallback.h"

namespace {

using mirror::MediaFrameReader;

struct Seen {
    uint32_t type;
    int64_t kind;
    std::string data;
    bool operator==(const Seen& o) const { return type == o.type && kind == o.kind && data == o.data; }
};

struct Outcome {
    std::vector<Seen> frames;
    MediaFrameReader::Error error = MediaFrameReader::Error::kNone;
};

void Check(const MediaFrameReader::Frame& frame) {
    if (frame.size > MediaFrameReader::kMaxPayload) std::abort();
    if ((frame.size == 0) != (frame.data == nullptr)) std::abort();
    if (frame.kind != MediaFrameReader::kNoKind && (frame.kind < 0 || frame.kind > 0xFFFFFFFFll)) std::abort();
    for (size_t i = 0; frame.data && i < mirror::kMirrorDataPadding; ++i) {
        if (frame.data[frame.size + i] != 0) std::abort();
    }
}

Outcome Read(pp::PoolInterface* pool, const uint8_t* data, size_t size, const std::vector<size_t>& cuts) {
    Outcome outcome;
    MediaFrameReader reader(pool);
    size_t at = 0;
    size_t i = 0;
    while (at < size) {
        size_t n = cuts.empty() ? size - at : cuts[i++ % cuts.size()];
        if (n > size - at) n = size - at;
        const auto status = reader.Feed(data + at, n, [&](const MediaFrameReader::Frame& frame) {
            Check(frame);
            outcome.frames.push_back({frame.type, frame.kind,
                                      std::string(reinterpret_cast<const char*>(frame.data), frame.size)});
        });
        if (status == MediaFrameReader::Status::kError) break;
        at += n;
    }
    outcome.error = reader.LastError();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<size_t> cuts;
    const uint8_t pattern = data[0];
    for (int k = 0; k < 4; ++k) cuts.push_back(size_t(((pattern >> (2 * k)) & 3) + 1) * ((pattern & 0x80) ? 7 : 1));
    data += 1;
    size -= 1;

    pp::PoolInterface* pool = pp::create_mempool(nullptr, nullptr);
    const Outcome whole = Read(pool, data, size, {});
    const Outcome pieces = Read(pool, data, size, cuts);
    pp::destroy_mempool(&pool);
    if (!(whole.frames == pieces.frames) || whole.error != pieces.error) std::abort();
    return 0;
}

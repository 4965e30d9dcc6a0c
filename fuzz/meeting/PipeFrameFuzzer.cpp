// Bytes from a helper through the frame reader, cut into reads of fuzzed sizes: no
// frame may be delivered with a length other than announced, nothing may overrun, and
// the frames must not depend on where the reads were cut.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "NamedPipeCallback.h"
#include "PipeFrameReader.h"

namespace {

struct Frames : NamedPipeCallback {
    std::vector<std::string> payloads;
    void OnMessage(const char* payload, int length) override {
        if (length <= 0 || size_t(length) > PipeFrameReader::kMaxPayload) std::abort();
        payloads.emplace_back(payload, size_t(length));
    }
};

// Feeds the stream in the given read sizes; false once the reader refused it.
bool Feed(const uint8_t* data, size_t size, const std::vector<size_t>& cuts, Frames* frames) {
    PipeFrameReader reader;
    size_t pos = 0;
    size_t i = 0;
    while (pos < size) {
        size_t n = cuts.empty() ? size - pos : cuts[i++ % cuts.size()];
        if (n > size - pos) n = size - pos;
        if (n > reader.FreeSpace()) n = reader.FreeSpace();
        if (n == 0) return false;  // a frame that can never complete
        if (reader.Feed(data + pos, n, frames) != PipeFrameReader::Result::kOk) return false;
        pos += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the read sizes (1 to 16 bytes, or larger steps).
    std::vector<size_t> cuts;
    uint8_t pattern = data[0];
    for (int k = 0; k < 4; ++k) cuts.push_back(size_t(((pattern >> (2 * k)) & 3) + 1) * ((pattern & 0x80) ? 997 : 1));
    data += 1;
    size -= 1;

    Frames whole;
    Frames pieces;
    bool wholeOk = Feed(data, size, {}, &whole);
    bool piecesOk = Feed(data, size, cuts, &pieces);
    // Up to the first refusal both see the same frames in the same order.
    size_t common = whole.payloads.size() < pieces.payloads.size() ? whole.payloads.size() : pieces.payloads.size();
    for (size_t k = 0; k < common; ++k) {
        if (whole.payloads[k] != pieces.payloads[k]) std::abort();
    }
    // The end state depends only on the bytes, not on the read boundaries.
    if (wholeOk != piecesOk) std::abort();
    if (wholeOk && whole.payloads != pieces.payloads) std::abort();
    return 0;
}

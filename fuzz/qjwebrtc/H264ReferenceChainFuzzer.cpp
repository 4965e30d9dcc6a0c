// Access units (split at each 0xff 0xfe pair of the input) go through one chain.
// Besides surviving anything, a verdict must agree with the unit: a key frame only
// for a unit whose first slice is an IDR slice, and no picture counted whole before a
// key frame started the chain (or after one that broke it).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "H264ReferenceChain.h"

namespace {

// The NAL type of the first slice of a unit (1 or 5), or 0 without one.
int FirstSliceType(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int type = data[i + 3] & 0x1f;
        if (type == 1 || type == 5) return type;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Verdict = qjwebrtc::H264ReferenceChain::Verdict;
    qjwebrtc::H264ReferenceChain chain;
    bool started = false;
    size_t begin = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && !(data[i] == 0xff && i + 1 < size && data[i + 1] == 0xfe)) continue;
        const uint8_t* unit = data + begin;
        const size_t length = i - begin;
        const Verdict verdict = chain.Check(unit, length);
        const int slice = FirstSliceType(unit, length);
        if (verdict == Verdict::kKeyFrame) {
            if (slice != 5 || !qjwebrtc::H264ReferenceChain::HasIdrSlice(unit, length)) std::abort();
            started = true;
        } else if (verdict == Verdict::kBroken) {
            if (slice == 0) std::abort();
            started = false;
        } else if (slice != 0 && !started) {
            std::abort();
        }
        begin = i + 2;
        ++i;
    }
    return 0;
}

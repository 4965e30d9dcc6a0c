// Any datagram: the reader stays inside it and inside its own bounds, and only reports
// what concerns the streams it was given.
#include <cstdint>
#include <cstdlib>

#include "RtcpReader.h"

namespace {
constexpr uint32_t kVideo = 0xa0a0a0a0;
constexpr uint32_t kAudio = 0xb0b0b0b0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const RtcpReader reader{kVideo, kAudio};
    static RtcpFeedback fb;
    const bool valid = reader.Parse(data, size, fb);
    if (valid != fb.valid) std::abort();
    // A well-formed datagram is a whole number of 32-bit words with at least one packet.
    if (valid && (size < 4 || size % 4 != 0 || fb.packets == 0)) std::abort();
    if (fb.packets * 4 > size) std::abort();
    if (fb.byeCount > RtcpFeedback::kMaxByeSsrcs || (fb.byeCount > 0 && !fb.bye)) std::abort();
    if (fb.reportCount > 2 || fb.nackCount > 2) std::abort();
    for (size_t i = 0; i < fb.reportCount; ++i) {
        if (!reader.IsOurs(fb.reports[i].ssrc)) std::abort();
    }
    for (size_t i = 0; i < fb.nackCount; ++i) {
        const RtcpFeedback::NackList& list = fb.nacks[i];
        if (!reader.IsOurs(list.mediaSsrc) || list.count == 0) std::abort();
        if (list.count > RtcpFeedback::kMaxNacksPerStream) std::abort();
        if (list.truncated && list.count != RtcpFeedback::kMaxNacksPerStream) std::abort();
    }
    if (fb.pictureLoss != reader.IsOurs(fb.pictureLossSsrc) || (fb.fir && !fb.pictureLoss)) std::abort();
    return 0;
}

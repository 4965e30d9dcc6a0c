// Any stored packet: a retransmission is either refused or exactly the original's
// header and payload around its sequence number, and never larger than promised.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RtxPacketizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t out[70000];
    if (size > 65536) return 0;
    RtxPacketizer rtx(0x01020304, 97, 555);
    const size_t n = rtx.Packetize(data, size, out, sizeof out);
    if (n == 0) {
        if (rtx.NextSequence() != 555) std::abort();
        return 0;
    }
    if (n > RtxPacketizer::MaxSize(size) || n < 14 || rtx.NextSequence() != 556) std::abort();
    if ((out[1] & 0x7f) != 97 || (out[1] & 0x80) != (data[1] & 0x80) || (out[0] & 0x20)) std::abort();
    if (out[2] != 0x02 || out[3] != 0x2b || std::memcmp(out + 4, data + 4, 4) != 0) std::abort();
    if (out[8] != 1 || out[9] != 2 || out[10] != 3 || out[11] != 4) std::abort();
    // Where the original's header ends, by its own fields (accepted, so they fit).
    size_t header = 12 + 4 * size_t(data[0] & 0x0f);
    if (data[0] & 0x10) header += 4 + 4 * ((size_t(data[header + 2]) << 8) | data[header + 3]);
    if (header + 2 > n || std::memcmp(out + 12, data + 12, header - 12) != 0) std::abort();
    if (out[header] != data[2] || out[header + 1] != data[3]) std::abort();
    if (std::memcmp(out + header + 2, data + header, n - header - 2) != 0) std::abort();
    // A buffer one byte smaller is refused and leaves the sequence alone.
    if (rtx.Packetize(data, size, out, n - 1) != 0 || rtx.NextSequence() != 556) std::abort();
    return 0;
}

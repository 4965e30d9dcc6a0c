#include "RtcpWriter.h"

#include <cstring>

namespace {

constexpr uint8_t kVersionBits = 0x80;
constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kSourceDescription = 202;
constexpr uint8_t kBye = 203;
constexpr uint8_t kCnameItem = 1;
constexpr size_t kSenderReportSize = 28;

void Write16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void Write32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// One chunk: SSRC, the CNAME item, then 1 to 4 zero bytes that end the item list and
// bring the chunk to a whole number of 32-bit words.
size_t ChunkSize(size_t cnameLength) {
    const size_t items = 2 + cnameLength;
    return 4 + items + (4 - items % 4);
}

}  // namespace

size_t RtcpWriter::SenderReportSize(size_t cnameLength) { return kSenderReportSize + 4 + ChunkSize(cnameLength); }

size_t RtcpWriter::SenderReport(const SenderInfo& info, std::string_view cname, uint8_t* out, size_t capacity) {
    if (cname.empty() || cname.size() > kMaxCnameLength || out == nullptr) return 0;
    const size_t total = SenderReportSize(cname.size());
    if (capacity < total) return 0;

    uint8_t* p = out;
    p[0] = kVersionBits;
    p[1] = kSenderReport;
    Write16(p + 2, kSenderReportSize / 4 - 1);
    Write32(p + 4, info.ssrc);
    Write32(p + 8, uint32_t(info.ntpTime >> 32));
    Write32(p + 12, uint32_t(info.ntpTime));
    Write32(p + 16, info.rtpTimestamp);
    Write32(p + 20, info.packetCount);
    Write32(p + 24, info.octetCount);

    p += kSenderReportSize;
    const size_t chunk = ChunkSize(cname.size());
    p[0] = kVersionBits | 1;
    p[1] = kSourceDescription;
    Write16(p + 2, uint16_t((4 + chunk) / 4 - 1));
    Write32(p + 4, info.ssrc);
    p[8] = kCnameItem;
    p[9] = uint8_t(cname.size());
    std::memcpy(p + 10, cname.data(), cname.size());
    std::memset(p + 10 + cname.size(), 0, chunk - 6 - cname.size());
    return total;
}

size_t RtcpWriter::Bye(const uint32_t* ssrcs, size_t count, uint8_t* out, size_t capacity) {
    if (count == 0 || count > kMaxByeSsrcs || ssrcs == nullptr || out == nullptr) return 0;
    const size_t total = 4 + 4 * count;
    if (capacity < total) return 0;
    out[0] = uint8_t(kVersionBits | count);
    out[1] = kBye;
    Write16(out + 2, uint16_t(count));
    for (size_t i = 0; i < count; ++i) Write32(out + 4 + 4 * i, ssrcs[i]);
    return total;
}

// Writes the RTCP the relay sends for each of its streams: a sender report followed by
// the source description that names our CNAME (together a compound packet a receiver
// accepts on its own), and a goodbye to append when a stream ends. Everything goes into
// the caller's buffer; a call returns the bytes written, or 0 (writing nothing useful)
// when the buffer is too small or the input cannot be expressed. To send several
// streams' reports in one datagram, write them one after another into the same buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class RtcpWriter {
public:
    struct SenderInfo {
        uint32_t ssrc = 0;
        uint64_t ntpTime = 0;       // see RtcpClock::NtpNow
        uint32_t rtpTimestamp = 0;  // the stream's RTP timestamp at ntpTime
        uint32_t packetCount = 0;   // RTP packets sent since the stream started
        uint32_t octetCount = 0;    // payload octets sent (headers and padding excluded)
    };

    static constexpr size_t kMaxCnameLength = 255;
    static constexpr size_t kMaxByeSsrcs = 31;

    // Sender report without reception blocks, then the CNAME item (1 to 255 bytes).
    static size_t SenderReport(const SenderInfo& info, std::string_view cname, uint8_t* out, size_t capacity);
    // A goodbye for 1 to 31 sources.
    static size_t Bye(const uint32_t* ssrcs, size_t count, uint8_t* out, size_t capacity);

    // Size SenderReport needs for a CNAME of this length.
    static size_t SenderReportSize(size_t cnameLength);
};

#include "RtcpReader.h"

namespace {

constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kReceiverReport = 201;
constexpr uint8_t kBye = 203;
constexpr uint8_t kTransportFeedback = 205;
constexpr uint8_t kPayloadFeedback = 206;
// Anything outside this range is not RTCP (an RTP packet that took the wrong path).
constexpr uint8_t kFirstRtcpType = 192;
constexpr uint8_t kLastRtcpType = 223;

constexpr uint8_t kGenericNack = 1;
constexpr uint8_t kPictureLoss = 1;
constexpr uint8_t kFullIntraRequest = 4;

constexpr size_t kHeaderSize = 4;
constexpr size_t kSenderInfoSize = 20;
constexpr size_t kReportBlockSize = 24;
// Sender SSRC and media source SSRC that open every feedback packet.
constexpr size_t kFeedbackCommonSize = 8;
constexpr size_t kFirEntrySize = 8;
constexpr size_t kNackEntrySize = 4;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t Read32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

RtcpReader::RtcpReader(std::initializer_list<uint32_t> mediaSsrcs) {
    for (uint32_t ssrc : mediaSsrcs) AddMediaSsrc(ssrc);
}

RtcpReader::RtcpReader(const uint32_t* mediaSsrcs, size_t count) {
    for (size_t i = 0; i < count; ++i) AddMediaSsrc(mediaSsrcs[i]);
}

bool RtcpReader::AddMediaSsrc(uint32_t ssrc) {
    if (IsOurs(ssrc)) return true;
    if (ssrcCount_ == RtcpFeedback::kMaxMediaSsrcs) return false;
    ssrcs_[ssrcCount_++] = ssrc;
    return true;
}

bool RtcpReader::IsOurs(uint32_t ssrc) const {
    for (size_t i = 0; i < ssrcCount_; ++i) {
        if (ssrcs_[i] == ssrc) return true;
    }
    return false;
}

bool RtcpReader::Parse(const uint8_t* data, size_t size, RtcpFeedback& out) const {
    out = RtcpFeedback{};
    if (data == nullptr || size < kHeaderSize) return false;
    size_t offset = 0;
    while (offset < size) {
        const size_t remaining = size - offset;
        if (remaining < kHeaderSize) return false;
        const uint8_t* packet = data + offset;
        if ((packet[0] >> 6) != 2) return false;
        const bool padded = (packet[0] & 0x20) != 0;
        const uint8_t count = packet[0] & 0x1f;
        const uint8_t type = packet[1];
        const size_t total = (size_t(Read16(packet + 2)) + 1) * 4;
        if (type < kFirstRtcpType || type > kLastRtcpType) return false;
        if (total > remaining) return false;
        size_t length = total - kHeaderSize;
        if (padded) {
            // Only the last packet of a datagram may carry padding.
            if (total != remaining) return false;
            const uint8_t pad = packet[total - 1];
            if (pad == 0 || pad > length) return false;
            length -= pad;
        }
        const uint8_t* body = packet + kHeaderSize;

        switch (type) {
        case kSenderReport:
        case kReceiverReport: {
            const size_t fixed = type == kSenderReport ? 4 + kSenderInfoSize : 4;
            if (length < fixed || (length - fixed) / kReportBlockSize < count) return false;
            ReadReports(body + fixed, count, out);
            break;
        }
        case kBye:
            if (length / 4 < count) return false;
            ReadBye(body, length, count, out);
            break;
        case kTransportFeedback:
            if (length < kFeedbackCommonSize) return false;
            if (count == kGenericNack) {
                if (length - kFeedbackCommonSize < kNackEntrySize) return false;
                ReadNack(body + kFeedbackCommonSize, length - kFeedbackCommonSize, Read32(body + 4), out);
            }
            break;
        case kPayloadFeedback:
            if (!ReadPayloadFeedback(count, body, length, out)) return false;
            break;
        default:
            break;
        }
        if (out.packets == 0 && length >= 4) out.senderSsrc = Read32(body);
        ++out.packets;
        offset += total;
    }
    out.valid = true;
    return true;
}

void RtcpReader::ReadReports(const uint8_t* blocks, size_t count, RtcpFeedback& out) const {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* b = blocks + i * kReportBlockSize;
        const uint32_t ssrc = Read32(b);
        if (!IsOurs(ssrc)) continue;
        // A later report about the same stream replaces the earlier one.
        size_t slot = 0;
        while (slot < out.reportCount && out.reports[slot].ssrc != ssrc) ++slot;
        if (slot == out.reportCount) {
            if (out.reportCount == RtcpFeedback::kMaxMediaSsrcs) continue;
            ++out.reportCount;
        }
        RtcpFeedback::Report& r = out.reports[slot];
        r.ssrc = ssrc;
        r.fractionLost = b[4];
        // 24-bit two's complement.
        const uint32_t lost = (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
        r.cumulativeLost = (lost & 0x800000) ? int32_t(lost) - 0x1000000 : int32_t(lost);
        r.highestSequence = Read32(b + 8);
        r.jitter = Read32(b + 12);
        r.lastSenderReport = Read32(b + 16);
        r.delaySinceLastSenderReport = Read32(b + 20);
    }
}

void RtcpReader::ReadBye(const uint8_t* body, size_t length, uint8_t sourceCount, RtcpFeedback& out) const {
    out.bye = true;
    for (size_t i = 0; i < sourceCount && i * 4 + 4 <= length; ++i) {
        if (out.byeCount == RtcpFeedback::kMaxByeSsrcs) return;
        out.byeSsrcs[out.byeCount++] = Read32(body + i * 4);
    }
}

void RtcpReader::ReadNack(const uint8_t* fci, size_t length, uint32_t mediaSsrc, RtcpFeedback& out) const {
    if (!IsOurs(mediaSsrc)) return;
    size_t slot = 0;
    while (slot < out.nackCount && out.nacks[slot].mediaSsrc != mediaSsrc) ++slot;
    if (slot == out.nackCount) {
        if (out.nackCount == RtcpFeedback::kMaxMediaSsrcs) return;
        ++out.nackCount;
        out.nacks[slot].mediaSsrc = mediaSsrc;
    }
    RtcpFeedback::NackList& list = out.nacks[slot];
    for (size_t at = 0; at + kNackEntrySize <= length; at += kNackEntrySize) {
        const uint16_t first = Read16(fci + at);
        const uint16_t following = Read16(fci + at + 2);
        for (int bit = -1; bit < 16; ++bit) {
            if (bit >= 0 && !(following & (1u << bit))) continue;
            if (list.count == RtcpFeedback::kMaxNacksPerStream) {
                list.truncated = true;
                return;
            }
            list.sequences[list.count++] = static_cast<uint16_t>(first + bit + 1);
        }
    }
}

bool RtcpReader::ReadPayloadFeedback(uint8_t format, const uint8_t* body, size_t length, RtcpFeedback& out) const {
    if (length < kFeedbackCommonSize) return false;
    if (format == kPictureLoss) {
        const uint32_t mediaSsrc = Read32(body + 4);
        if (IsOurs(mediaSsrc)) {
            out.pictureLoss = true;
            out.pictureLossSsrc = mediaSsrc;
        }
    } else if (format == kFullIntraRequest) {
        // The media source field is unused here; each entry names the stream it asks.
        const size_t entries = (length - kFeedbackCommonSize) / kFirEntrySize;
        if (entries == 0) return false;
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* e = body + kFeedbackCommonSize + i * kFirEntrySize;
            const uint32_t ssrc = Read32(e);
            if (!IsOurs(ssrc)) continue;
            out.pictureLoss = true;
            out.pictureLossSsrc = ssrc;
            out.fir = true;
            out.firSequence = e[4];
        }
    }
    return true;
}

#include "SrtpSession.h"

#include <cstring>

#include <openssl/crypto.h>

#include "SrtpKeyDeriver.h"

namespace {

constexpr size_t kRtpHeaderLength = 12;
constexpr size_t kRtcpHeaderLength = 8;  // common header + sender SSRC, always clear
constexpr size_t kRtcpIndexLength = 4;
constexpr size_t kRtcpTagLength = 10;
constexpr size_t kAuthKeyLength = 20;
constexpr uint32_t kRtcpEncryptedFlag = 0x80000000u;
constexpr uint64_t kMaxRtcpIndex = 0x7fffffffu;
constexpr uint64_t kMaxRoc = 0xffffffffu;

uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t ReadU32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Length of the clear part of an RTP packet (fixed header, CSRCs, header extension),
// or 0 when the packet is not version 2 or its header does not fit in `size`.
size_t RtpHeaderLength(const uint8_t* packet, size_t size) {
    if (size < kRtpHeaderLength || (packet[0] >> 6) != 2) {
        return 0;
    }
    size_t length = kRtpHeaderLength + 4 * static_cast<size_t>(packet[0] & 0x0f);
    if (packet[0] & 0x10) {
        if (length + 4 > size) {
            return 0;
        }
        length += 4 + 4 * static_cast<size_t>(ReadU16(packet + length + 2));
    }
    return length <= size ? length : 0;
}

// The packet index a sequence number most likely belongs to, given the highest index seen
// on that SSRC: the rollover counter of the highest, or one either side of it when the
// sequence number is more than half the sequence space away. False when that would need
// a counter below 0 or above 32 bits.
bool EstimateIndex(uint64_t highest, uint16_t seq, uint64_t* index) {
    const int64_t roc = static_cast<int64_t>(highest >> 16);
    const uint16_t last = static_cast<uint16_t>(highest & 0xffff);
    int64_t guess = roc;
    if (last < 0x8000) {
        if (seq > last && seq - last > 0x8000) {
            guess = roc - 1;
        }
    } else if (last - 0x8000 > seq) {
        guess = roc + 1;
    }
    if (guess < 0 || static_cast<uint64_t>(guess) > kMaxRoc) {
        return false;
    }
    *index = (static_cast<uint64_t>(guess) << 16) | seq;
    return true;
}

}  // namespace

SrtpSession::SrtpSession() = default;

SrtpSession::~SrtpSession() {
    OPENSSL_cleanse(rtpSalt_, sizeof(rtpSalt_));
    OPENSSL_cleanse(rtcpSalt_, sizeof(rtcpSalt_));
}

bool SrtpSession::Init(SrtpProfile profile, const uint8_t* masterKey, const uint8_t* masterSalt) {
    ready_ = false;
    Reset();
    switch (profile) {
    case SrtpProfile::kAes128CmHmacSha1_80:
        rtpTagLength_ = 10;
        break;
    case SrtpProfile::kAes128CmHmacSha1_32:
        rtpTagLength_ = 4;
        break;
    default:
        return false;
    }
    SrtpKeyDeriver deriver;
    if (!deriver.SetMaster(masterKey, masterSalt)) {
        return false;
    }
    uint8_t key[AesCounterMode::kKeyLength];
    uint8_t authKey[kAuthKeyLength];
    bool ok = deriver.Derive(SrtpKeyDeriver::kRtpEncryption, key, sizeof(key)) &&
              rtpCipher_.SetKey(key) &&
              deriver.Derive(SrtpKeyDeriver::kRtpAuthentication, authKey, sizeof(authKey)) &&
              rtpAuth_.SetKey(authKey, sizeof(authKey)) &&
              deriver.Derive(SrtpKeyDeriver::kRtpSalt, rtpSalt_, sizeof(rtpSalt_)) &&
              deriver.Derive(SrtpKeyDeriver::kRtcpEncryption, key, sizeof(key)) &&
              rtcpCipher_.SetKey(key) &&
              deriver.Derive(SrtpKeyDeriver::kRtcpAuthentication, authKey, sizeof(authKey)) &&
              rtcpAuth_.SetKey(authKey, sizeof(authKey)) &&
              deriver.Derive(SrtpKeyDeriver::kRtcpSalt, rtcpSalt_, sizeof(rtcpSalt_));
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(authKey, sizeof(authKey));
    ready_ = ok;
    return ok;
}

void SrtpSession::Reset() {
    for (size_t i = 0; i < kMaxStreams; ++i) {
        rtpStreams_[i] = Stream();
        rtcpStreams_[i] = Stream();
    }
    useClock_ = 0;
    rtcpSendIndex_ = 0;
}

SrtpSession::Stream* SrtpSession::Find(Stream* table, uint32_t ssrc) {
    for (size_t i = 0; i < kMaxStreams; ++i) {
        if (table[i].used && table[i].ssrc == ssrc) {
            table[i].lastUse = ++useClock_;
            return &table[i];
        }
    }
    return nullptr;
}

SrtpSession::Stream* SrtpSession::Claim(Stream* table, uint32_t ssrc) {
    Stream* slot = &table[0];
    for (size_t i = 0; i < kMaxStreams; ++i) {
        if (!table[i].used) {
            slot = &table[i];
            break;
        }
        if (table[i].lastUse < slot->lastUse) {
            slot = &table[i];
        }
    }
    *slot = Stream();
    slot->used = true;
    slot->ssrc = ssrc;
    slot->lastUse = ++useClock_;
    return slot;
}

bool SrtpSession::Replayed(const Stream& stream, uint64_t index) {
    if (index > stream.highest) {
        return false;
    }
    const uint64_t age = stream.highest - index;
    if (age >= kReplayWindow) {
        return true;
    }
    return ((stream.seen >> age) & 1) != 0;
}

void SrtpSession::MarkReceived(Stream& stream, uint64_t index) {
    if (index > stream.highest) {
        const uint64_t shift = index - stream.highest;
        stream.seen = shift >= kReplayWindow ? 0 : stream.seen << shift;
        stream.seen |= 1;
        stream.highest = index;
    } else {
        stream.seen |= static_cast<Window>(1) << (stream.highest - index);
    }
}

bool SrtpSession::Crypt(AesCounterMode& cipher, const uint8_t* salt, uint32_t ssrc,
                        uint64_t index, uint8_t* data, size_t length) {
    // Counter block: salt in the top 112 bits, XOR the SSRC above the 48-bit index, the
    // index above the 16-bit block counter.
    uint8_t counter[AesCounterMode::kBlockLength] = {};
    std::memcpy(counter, salt, kMasterSaltLength);
    counter[4] ^= static_cast<uint8_t>(ssrc >> 24);
    counter[5] ^= static_cast<uint8_t>(ssrc >> 16);
    counter[6] ^= static_cast<uint8_t>(ssrc >> 8);
    counter[7] ^= static_cast<uint8_t>(ssrc);
    for (int i = 0; i < 6; ++i) {
        counter[13 - i] ^= static_cast<uint8_t>(index >> (8 * i));
    }
    return cipher.Apply(counter, data, length);
}

size_t SrtpSession::ProtectRtp(uint8_t* packet, size_t size, size_t capacity) {
    if (!ready_ || packet == nullptr || size > kMaxPacketSize || capacity < size + rtpTagLength_) {
        return 0;
    }
    const size_t headerLength = RtpHeaderLength(packet, size);
    if (headerLength == 0) {
        return 0;
    }
    const uint16_t seq = ReadU16(packet + 2);
    const uint32_t ssrc = ReadU32(packet + 8);
    Stream* stream = Find(rtpStreams_, ssrc);
    uint64_t index = seq;
    if (stream != nullptr && !EstimateIndex(stream->highest, seq, &index)) {
        return 0;
    }
    if (!Crypt(rtpCipher_, rtpSalt_, ssrc, index, packet + headerLength, size - headerLength)) {
        return 0;
    }
    uint8_t roc[4];
    WriteU32(roc, static_cast<uint32_t>(index >> 16));
    uint8_t digest[HmacSha1::kDigestLength];
    if (!rtpAuth_.Compute(packet, size, roc, sizeof(roc), digest)) {
        return 0;
    }
    std::memcpy(packet + size, digest, rtpTagLength_);
    if (stream == nullptr) {
        stream = Claim(rtpStreams_, ssrc);
        stream->highest = index;
    } else if (index > stream->highest) {
        stream->highest = index;
    }
    return size + rtpTagLength_;
}

size_t SrtpSession::UnprotectRtp(uint8_t* packet, size_t size) {
    if (!ready_ || packet == nullptr || size < kRtpHeaderLength + rtpTagLength_ ||
        size > kMaxPacketSize + rtpTagLength_) {
        return 0;
    }
    const size_t authLength = size - rtpTagLength_;
    const size_t headerLength = RtpHeaderLength(packet, authLength);
    if (headerLength == 0) {
        return 0;
    }
    const uint16_t seq = ReadU16(packet + 2);
    const uint32_t ssrc = ReadU32(packet + 8);
    Stream* stream = Find(rtpStreams_, ssrc);
    uint64_t index = seq;
    if (stream != nullptr &&
        (!EstimateIndex(stream->highest, seq, &index) || Replayed(*stream, index))) {
        return 0;
    }
    uint8_t roc[4];
    WriteU32(roc, static_cast<uint32_t>(index >> 16));
    uint8_t digest[HmacSha1::kDigestLength];
    if (!rtpAuth_.Compute(packet, authLength, roc, sizeof(roc), digest) ||
        CRYPTO_memcmp(digest, packet + authLength, rtpTagLength_) != 0) {
        return 0;
    }
    if (!Crypt(rtpCipher_, rtpSalt_, ssrc, index, packet + headerLength,
               authLength - headerLength)) {
        return 0;
    }
    if (stream == nullptr) {
        stream = Claim(rtpStreams_, ssrc);
        stream->highest = index;
        stream->seen = 1;
    } else {
        MarkReceived(*stream, index);
    }
    return authLength;
}

size_t SrtpSession::ProtectRtcp(uint8_t* packet, size_t size, size_t capacity) {
    if (!ready_ || packet == nullptr || size < kRtcpHeaderLength || size > kMaxPacketSize ||
        capacity < size + kMaxRtcpTrailer || (packet[0] >> 6) != 2) {
        return 0;
    }
    const uint32_t ssrc = ReadU32(packet + 4);
    // One counter for every sending SSRC: each still sees its index grow (gaps are fine
    // for the receiver), and no SSRC can ever be handed an index it used before.
    const uint64_t index = rtcpSendIndex_;
    if (index > kMaxRtcpIndex) {
        // The index space of this key is used up; sending more would reuse keystream.
        return 0;
    }
    if (!Crypt(rtcpCipher_, rtcpSalt_, ssrc, index, packet + kRtcpHeaderLength,
               size - kRtcpHeaderLength)) {
        return 0;
    }
    WriteU32(packet + size, kRtcpEncryptedFlag | static_cast<uint32_t>(index));
    uint8_t digest[HmacSha1::kDigestLength];
    if (!rtcpAuth_.Compute(packet, size + kRtcpIndexLength, nullptr, 0, digest)) {
        return 0;
    }
    std::memcpy(packet + size + kRtcpIndexLength, digest, kRtcpTagLength);
    ++rtcpSendIndex_;
    return size + kMaxRtcpTrailer;
}

size_t SrtpSession::UnprotectRtcp(uint8_t* packet, size_t size) {
    if (!ready_ || packet == nullptr || size < kRtcpHeaderLength + kMaxRtcpTrailer ||
        size > kMaxPacketSize + kMaxRtcpTrailer || (packet[0] >> 6) != 2) {
        return 0;
    }
    const size_t authLength = size - kRtcpTagLength;
    const size_t plainLength = authLength - kRtcpIndexLength;
    const uint32_t word = ReadU32(packet + plainLength);
    const bool encrypted = (word & kRtcpEncryptedFlag) != 0;
    const uint64_t index = word & kMaxRtcpIndex;
    const uint32_t ssrc = ReadU32(packet + 4);
    Stream* stream = Find(rtcpStreams_, ssrc);
    if (stream != nullptr && Replayed(*stream, index)) {
        return 0;
    }
    uint8_t digest[HmacSha1::kDigestLength];
    if (!rtcpAuth_.Compute(packet, authLength, nullptr, 0, digest) ||
        CRYPTO_memcmp(digest, packet + authLength, kRtcpTagLength) != 0) {
        return 0;
    }
    if (encrypted && !Crypt(rtcpCipher_, rtcpSalt_, ssrc, index, packet + kRtcpHeaderLength,
                            plainLength - kRtcpHeaderLength)) {
        return 0;
    }
    if (stream == nullptr) {
        stream = Claim(rtcpStreams_, ssrc);
        stream->highest = index;
        stream->seen = 1;
    } else {
        MarkReceived(*stream, index);
    }
    return plainLength;
}

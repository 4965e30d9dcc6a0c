#pragma once
// A deliberately plain STUN writer/checker for the tests, written straight from the wire
// format (one-shot OpenSSL HMAC, zlib CRC) so it shares no code with the library. It is
// itself checked against the published sample messages before it judges ours.

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace stuntest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, static_cast<uint16_t>(v >> 16));
    Put16(b, static_cast<uint16_t>(v));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Get32(const uint8_t* p) { return uint32_t(Get16(p)) << 16 | Get16(p + 2); }
inline void SetLength(Bytes& b, size_t bodySize) {
    b[2] = static_cast<uint8_t>(bodySize >> 8);
    b[3] = static_cast<uint8_t>(bodySize);
}

inline Bytes Header(uint16_t type, const uint8_t tid[12]) {
    Bytes b;
    Put16(b, type);
    Put16(b, 0);
    Put32(b, 0x2112A442);
    b.insert(b.end(), tid, tid + 12);
    return b;
}

inline void Attr(Bytes& b, uint16_t type, const Bytes& value) {
    Put16(b, type);
    Put16(b, static_cast<uint16_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    while (b.size() % 4) b.push_back(0);
    SetLength(b, b.size() - 20);
}
inline void Attr(Bytes& b, uint16_t type, const std::string& value) { Attr(b, type, Bytes(value.begin(), value.end())); }

inline Bytes Hmac(const std::string& key, const uint8_t* data, size_t size) {
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data, size, mac, &macSize);
    return Bytes(mac, mac + macSize);
}
inline uint32_t Crc(const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size))) ^ 0x5354554E;
}

inline void AddIntegrity(Bytes& b, const std::string& key) {
    SetLength(b, b.size() - 20 + 24);
    Bytes mac = Hmac(key, b.data(), b.size());
    Attr(b, 0x0008, mac);
}
inline void AddFingerprint(Bytes& b) {
    SetLength(b, b.size() - 20 + 8);
    const uint32_t crc = Crc(b.data(), b.size());
    Bytes value;
    Put32(value, crc);
    Attr(b, 0x8028, value);
}

// Offset of the first attribute of `type`, or 0.
inline size_t FindAttr(const Bytes& m, uint16_t type) {
    size_t pos = 20;
    while (pos + 4 <= m.size()) {
        if (Get16(&m[pos]) == type) return pos;
        pos += 4 + ((Get16(&m[pos + 2]) + 3u) & ~3u);
    }
    return 0;
}
inline Bytes AttrValue(const Bytes& m, uint16_t type) {
    const size_t pos = FindAttr(m, type);
    if (!pos) return {};
    return Bytes(m.begin() + pos + 4, m.begin() + pos + 4 + Get16(&m[pos + 2]));
}

// True when the message's FINGERPRINT is last and right, and, with a key, its
// MESSAGE-INTEGRITY is right and directly precedes the FINGERPRINT.
inline bool SealVerifies(const Bytes& m, const std::string& key) {
    if (m.size() < 28 || Get16(&m[2]) + 20u != m.size()) return false;
    const size_t fp = m.size() - 8;
    if (Get16(&m[fp]) != 0x8028 || Get16(&m[fp + 2]) != 4) return false;
    if (Get32(&m[fp + 4]) != Crc(m.data(), fp)) return false;
    if (key.empty()) return FindAttr(m, 0x0008) == 0;
    if (fp < 44) return false;
    const size_t mi = fp - 24;
    if (Get16(&m[mi]) != 0x0008 || Get16(&m[mi + 2]) != 20) return false;
    Bytes copy(m.begin(), m.begin() + mi);
    SetLength(copy, mi - 20 + 24);
    return Hmac(key, copy.data(), copy.size()) == Bytes(m.begin() + mi + 4, m.begin() + mi + 24);
}

}  // namespace stuntest

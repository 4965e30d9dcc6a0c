#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SrtpSession.h"

namespace srtptest {

inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x >> 24));
    v.push_back(static_cast<uint8_t>(x >> 16));
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

// A plain RTP packet: `csrcs` contributing sources, an optional one-byte-form header
// extension of `extensionWords` 32-bit words, and a payload of `payload` patterned bytes.
inline std::vector<uint8_t> MakeRtp(uint16_t seq, uint32_t ssrc, size_t payload,
                                    uint8_t csrcs = 0, uint16_t extensionWords = 0,
                                    bool extension = false) {
    std::vector<uint8_t> p;
    p.push_back(static_cast<uint8_t>(0x80 | (extension ? 0x10 : 0) | (csrcs & 0x0f)));
    p.push_back(96);
    p.push_back(static_cast<uint8_t>(seq >> 8));
    p.push_back(static_cast<uint8_t>(seq));
    Put32(p, 0x01020304u + seq * 3000u);
    Put32(p, ssrc);
    for (uint8_t i = 0; i < csrcs; ++i) {
        Put32(p, 0xC0000000u + i);
    }
    if (extension) {
        p.push_back(0xBE);
        p.push_back(0xDE);
        p.push_back(static_cast<uint8_t>(extensionWords >> 8));
        p.push_back(static_cast<uint8_t>(extensionWords));
        for (uint16_t i = 0; i < extensionWords; ++i) {
            Put32(p, 0x10AA0000u + i);
        }
    }
    for (size_t i = 0; i < payload; ++i) {
        p.push_back(static_cast<uint8_t>(i * 7 + seq));
    }
    return p;
}

// A sender report of `ssrc`, optionally followed by an SDES CNAME chunk (compound packet).
inline std::vector<uint8_t> MakeRtcp(uint32_t ssrc, uint32_t salt, bool withSdes) {
    std::vector<uint8_t> p = {0x80, 200, 0x00, 0x06};
    Put32(p, ssrc);
    Put32(p, 0xE1000000u + salt);  // NTP seconds
    Put32(p, 0x12345678u ^ salt);  // NTP fraction
    Put32(p, 90000u * salt);       // RTP timestamp
    Put32(p, 100u + salt);         // packet count
    Put32(p, 120000u + salt);      // octet count
    if (withSdes) {
        const uint8_t sdes[] = {0x81, 202, 0x00, 0x03};
        p.insert(p.end(), sdes, sdes + 4);
        Put32(p, ssrc);
        const uint8_t cname[] = {1, 4, 'q', 'j', 'r', 'l', 0, 0};
        p.insert(p.end(), cname, cname + 8);
    }
    return p;
}

}  // namespace srtptest

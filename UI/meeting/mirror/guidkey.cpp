/*
 * Builds a random version-4 GUID string from 16 bytes of kernel randomness.
 */
#include "guidkey.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace mirror {

std::string MakeGuidKey() {
    uint8_t bytes[16];
    size_t got = 0;
    // getrandom may return fewer bytes than asked, so it loops until all 16 are filled; any error
    // but EINTR gives up with an empty key.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::string();
        }
        got += size_t(n);
    }
    // A version-4 (random) GUID, as the system's GUID maker produces.
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);
    // Sets the version and variant bits: byte 6 of 0xA7 becomes 0x47, byte 8 of 0xFF becomes 0xBF.
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
    const unsigned data1 = (unsigned(bytes[0]) << 24) | (unsigned(bytes[1]) << 16) | (unsigned(bytes[2]) << 8) | bytes[3];
    const unsigned data2 = (unsigned(bytes[4]) << 8) | bytes[5];
    const unsigned data3 = (unsigned(bytes[6]) << 8) | bytes[7];
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3, bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace mirror

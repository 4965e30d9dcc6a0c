// Shared by fuzz targets: the wire writer turns bytes that are not UTF-8 into U+FFFD,
// so round-trip checks hold only for texts that are valid UTF-8.
#pragma once

#include <string>

inline bool FuzzIsValidUtf8(const std::string& text) {
    static const unsigned long kMin[] = {0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra;
        if (c < 0x80) extra = 0;
        else if ((c >> 5) == 0x6) extra = 1;
        else if ((c >> 4) == 0xE) extra = 2;
        else if ((c >> 3) == 0x1E) extra = 3;
        else return false;
        if (extra > n - i - 1) return false;
        unsigned long code = extra == 0 ? c : (c & (0x3Fu >> extra));
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d >> 6) != 0x2) return false;
            code = (code << 6) | (d & 0x3F);
        }
        if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

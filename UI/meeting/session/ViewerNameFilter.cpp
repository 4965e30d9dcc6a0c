#include "ViewerNameFilter.h"

#include <QString>

#include <cstdint>
#include <vector>

#include "PeerText.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one code point at text[*pos] and advances; malformed input (bad lead byte,
// missing continuation, overlong form, surrogate, beyond U+10FFFF) gives U+FFFD and
// skips one byte, so the next valid character is not swallowed.
uint32_t NextCodePoint(const std::string& text, size_t* pos) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(*pos);
    int extra = 0;
    uint32_t cp = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        *pos += 1;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1; cp = lead & 0x1F; minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2; cp = lead & 0x0F; minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3; cp = lead & 0x07; minimum = 0x10000;
    } else {
        *pos += 1;
        return kReplacement;
    }
    if (*pos + size_t(extra) >= text.size()) {
        *pos += 1;
        return kReplacement;
    }
    for (int i = 1; i <= extra; ++i) {
        const uint8_t next = byte(*pos + i);
        if ((next & 0xC0) != 0x80) {
            *pos += 1;
            return kReplacement;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        *pos += 1;
        return kReplacement;
    }
    *pos += size_t(extra) + 1;
    return cp;
}

}  // namespace

std::string ViewerNameFilter::Clean(const std::string& raw) {
    // Decoded here rather than by Qt: each malformed byte becomes its own U+FFFD.
    std::vector<uint> points;
    points.reserve(raw.size());
    size_t pos = 0;
    while (pos < raw.size()) points.push_back(NextCodePoint(raw, &pos));
    const QString text = QString::fromUcs4(points.data(), static_cast<int>(points.size()));
    return PeerText::Bounded(text, kMaxCharacters).toUtf8().toStdString();
}

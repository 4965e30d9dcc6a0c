#include "ViewerNameFilter.h"

#include <cstdint>
#include <vector>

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

bool IsUnwanted(uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;        // C0, DEL, C1 controls
    if (cp == 0x2028 || cp == 0x2029) return true;                     // line and paragraph separators
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return true;  // bidi overrides
    if (cp == 0x200E || cp == 0x200F || cp == 0x061C) return true;     // direction marks
    if (cp == 0xFEFF) return true;                                     // byte order mark
    return false;
}

bool IsBlank(uint32_t cp) { return cp == 0x20 || cp == 0xA0 || cp == 0x3000 || (cp >= 0x2000 && cp <= 0x200B); }

void AppendUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else if (cp < 0x800) {
        out->push_back(char(0xC0 | (cp >> 6)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(char(0xE0 | (cp >> 12)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (cp >> 18)));
        out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string ViewerNameFilter::Clean(const std::string& raw) {
    std::vector<uint32_t> kept;
    kept.reserve(raw.size());
    size_t pos = 0;
    while (pos < raw.size()) {
        const uint32_t cp = NextCodePoint(raw, &pos);
        if (!IsUnwanted(cp)) kept.push_back(cp);
    }
    size_t begin = 0;
    size_t end = kept.size();
    while (begin < end && IsBlank(kept[begin])) ++begin;
    while (end > begin && IsBlank(kept[end - 1])) --end;
    if (end - begin > size_t(kMaxCharacters)) end = begin + size_t(kMaxCharacters);
    while (end > begin && IsBlank(kept[end - 1])) --end;
    std::string out;
    for (size_t i = begin; i < end; ++i) AppendUtf8(kept[i], &out);
    return out;
}

#include "FileNames.h"

#include <cctype>

namespace FileNames {

namespace {

// An extension longer than this is part of the stem: names of that shape are not typed
// by people, and keeping it whole could leave no room for the stem.
constexpr size_t kMaxExtensionBytes = 32;

const std::string kTar = ".tar";

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first bytes of text that fit in maxBytes, never ending inside a character.
std::string CutAtCharacter(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    while (end > 0 && IsContinuationByte(text[end])) --end;
    return text.substr(0, end);
}

// The characters of UTF-8 text; bytes that do not form one (a stray continuation, a cut
// sequence, an overlong form, a surrogate) are left out.
std::u32string Decode(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                                : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            ++i;
            continue;
        }
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        bool whole = true;
        for (size_t k = 1; k < length && whole; ++k) {
            whole = IsContinuationByte(text[i + k]);
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!whole || c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            ++i;
            continue;
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

void Encode(char32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

bool IsBlank(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x2028 || c == 0x2029 ||
           c == 0x3000;
}

// Refused by Windows or acted on by a terminal or a file list, or making a name read as
// something else ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf").
bool IsDropped(char32_t c) {
    switch (c) {
    case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return true;
    default:
        break;
    }
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string Portable(const std::string& text, size_t maxCharacters) {
    std::u32string kept;
    for (char32_t c : Decode(text)) {
        if (IsBlank(c)) {
            if (!kept.empty() && kept.back() != ' ') kept.push_back(' ');
        } else if (c == '/' || c == '\\') {
            kept.push_back('_');
        } else if (!IsDropped(c)) {
            kept.push_back(c);
        }
    }
    const auto trim = [](std::u32string* s) {
        const auto edge = [](char32_t c) { return c == ' ' || c == '.'; };
        size_t start = 0;
        while (start < s->size() && edge((*s)[start])) ++start;
        size_t end = s->size();
        while (end > start && edge((*s)[end - 1])) --end;
        *s = s->substr(start, end - start);
    };
    trim(&kept);
    if (maxCharacters != std::string::npos && kept.size() > maxCharacters) {
        kept.resize(maxCharacters > 0 ? maxCharacters - 1 : 0);
        trim(&kept);
        if (maxCharacters > 0) kept.push_back(U'\u2026');
    }
    std::string out;
    for (char32_t c : kept) Encode(c, &out);
    return out;
}

Parts Split(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return {name, std::string()};
    // ".tar" before the last extension belongs to it, unless nothing would be left of the stem.
    if (dot > kTar.size() && name.size() - (dot - kTar.size()) <= kMaxExtensionBytes &&
        EqualsIgnoringCase(name.substr(dot - kTar.size(), kTar.size()), kTar)) {
        dot -= kTar.size();
    }
    return {name.substr(0, dot), name.substr(dot)};
}

std::string Fit(const std::string& name, size_t maxBytes) { return Numbered(name, 0, maxBytes); }

std::string Numbered(const std::string& name, unsigned n, size_t maxBytes) {
    const Parts parts = Split(name);
    const std::string number = n == 0 ? std::string() : "(" + std::to_string(n) + ")";
    const std::string tail = number + parts.extension;
    if (tail.size() >= maxBytes) return CutAtCharacter(name + number, maxBytes);
    return CutAtCharacter(parts.stem, maxBytes - tail.size()) + tail;
}

}  // namespace FileNames

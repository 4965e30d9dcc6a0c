#include "FileNames.h"

namespace FileNames {

namespace {

// An extension longer than this is part of the stem: names of that shape are not typed
// by people, and keeping it whole could leave no room for the stem.
constexpr size_t kMaxExtensionBytes = 32;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first bytes of text that fit in maxBytes, never ending inside a character.
std::string CutAtCharacter(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    while (end > 0 && IsContinuationByte(text[end])) --end;
    return text.substr(0, end);
}

}  // namespace

Parts Split(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return {name, std::string()};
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

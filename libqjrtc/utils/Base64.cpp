/*
 * Encodes bytes three at a time into four characters of the standard alphabet and decodes them
 * back. Decode checks length, alphabet and padding position while it builds the result in a local
 * string.
 */
#include "Base64.h"

namespace qjrtc {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its six-bit value; -1 marks anything outside the alphabet, which Decode
// treats as failure.
int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string Base64::Encode(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    for (; i + 3 <= bytes.size(); i += 3) {
        // Packs three bytes into 24 bits, read out as four six-bit indices: "Man" is 0x4D616E,
        // giving indices 19, 22, 5 and 46, which is "TWFu".
        unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left yields two characters and "=="; two bytes yield three characters and "=". The
    // length is therefore always a multiple of four.
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = b[i] << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned v = (b[i] << 16) | (b[i + 1] << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool Base64::Decode(const std::string& text, std::string* out) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') clean += c;
    if (clean.size() % 4 != 0) return false;
    std::string result;
    result.reserve(clean.size() / 4 * 3);
    for (size_t i = 0; i < clean.size(); i += 4) {
        bool last = i + 4 == clean.size();
        int pad = 0;
        int v[4];
        for (int k = 0; k < 4; ++k) {
            char c = clean[i + k];
            if (c == '=') {
                // Padding only at the end of the last quantum, at most two.
                if (!last || k < 2) return false;
                v[k] = 0;
                ++pad;
            } else {
                // A character after a "=" in the same quantum fails, so "QQ=A" is rejected.
                if (pad) return false;
                v[k] = Value(c);
                if (v[k] < 0) return false;
            }
        }
        unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        result += static_cast<char>(n >> 16);
        // Each "=" drops one output byte: "QQ==" yields one byte, "QUI=" yields two.
        if (pad < 2) result += static_cast<char>((n >> 8) & 0xff);
        if (pad < 1) result += static_cast<char>(n & 0xff);
    }
    *out = std::move(result);
    return true;
}

}  // namespace qjrtc

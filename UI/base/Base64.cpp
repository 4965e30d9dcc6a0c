/*
 * Converts bytes to and from standard Base64 text. Encode packs each three bytes into four
 * alphabet characters and pads the tail. DecodeStrict checks whole four-character groups and their
 * padding before it writes anything. DecodeLenient streams digits through a bit accumulator and
 * checks the shape of the groups only at the end. Both decoders build into a local string and hand
 * it over only on success, so a failed call leaves the caller's output as it was. Value is the
 * inverse of kAlphabet and is shared by both readers.
 */
#include "Base64.h"

#include <cstdint>

namespace Base64 {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Index of c in kAlphabet, or -1 for anything else; both decoders deal with '=' before they call
// this.
int Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string Encode(const std::string& bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two leftover bytes are zero-filled on the right. A single byte 0xFF gives indices 63
    // and 48, then "==".
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const uint32_t v = uint32_t(b[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool DecodeStrict(const std::string& text, std::string* out) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') clean += c;
    // Only CR and LF were dropped, so a blank or tab fails later in Value. Three characters, or
    // any ungrouped length, fail here.
    if (clean.size() % 4 != 0) return false;
    std::string result;
    result.reserve(clean.size() / 4 * 3);
    for (size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        int pad = 0;
        int v[4];
        for (int k = 0; k < 4; ++k) {
            const char c = clean[i + k];
            if (c == '=') {
                // Padding only at the end of the last group, at most two.
                if (!last || k < 2) return false;
                v[k] = 0;
                ++pad;
            } else {
                if (pad) return false;
                v[k] = Value(static_cast<unsigned char>(c));
                if (v[k] < 0) return false;
            }
        }
        // Padded positions count as zero. Pad 1 keeps two bytes of the 24-bit group, pad 2 keeps
        // one.
        const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        result += static_cast<char>(n >> 16);
        if (pad < 2) result += static_cast<char>((n >> 8) & 0xff);
        if (pad < 1) result += static_cast<char>(n & 0xff);
    }
    *out = std::move(result);
    return true;
}

bool DecodeLenient(const std::string& text, std::string* out) {
    std::string result;
    result.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    size_t digits = 0;
    size_t padding = 0;
    for (unsigned char c : text) {
        if (IsBlank(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = Value(c);
        if (v < 0 || padding > 0) return false;  // a foreign character, or data after padding
        // acc keeps shifting left and loses its high bits, but at most 12 fresh bits are ever
        // needed. Two digits give 12 bits: one byte is taken and 4 bits wait for the next digit.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        ++digits;
        if (bits >= 8) {
            bits -= 8;
            result += char((acc >> bits) & 0xFF);
        }
    }
    // A lone digit in the last group cannot encode a byte, and padding must complete
    // the group it belongs to.
    if (digits % 4 == 1 || padding > 2 || (padding > 0 && (digits + padding) % 4 != 0)) return false;
    if (out) *out = std::move(result);
    return true;
}

// A failed decode and valid text that decodes to no bytes both return an empty string here, so
// callers cannot tell them apart.
std::string DecodeLenient(const std::string& text) {
    std::string out;
    DecodeLenient(text, &out);
    return out;
}

}  // namespace Base64

// Standard Base64 (with padding) for carrying SDP on one line between test
// processes and inside the push library's SDP envelope.
#pragma once

#include <string>

namespace relaytest {

class Base64Text {
public:
    static std::string Encode(const std::string& in) {
        static const char* const table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        size_t i = 0;
        // Each pass packs three bytes into a 24-bit value, high byte first, and writes its four
        // 6-bit groups as table characters; it stops once fewer than three bytes remain.
        for (; i + 2 < in.size(); i += 3) {
            unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
            out += table[v >> 18];
            out += table[(v >> 12) & 63];
            out += table[(v >> 6) & 63];
            out += table[v & 63];
        }
        // A leftover single byte gives two characters and "==", two bytes give three and "="; e.g.
        // a 5-byte input runs the loop once, leaves i = 3, takes the second branch and yields 8
        // characters.
        if (i + 1 == in.size()) {
            unsigned v = (unsigned char)in[i] << 16;
            out += table[v >> 18];
            out += table[(v >> 12) & 63];
            out += "==";
        } else if (i + 2 == in.size()) {
            unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
            out += table[v >> 18];
            out += table[(v >> 12) & 63];
            out += table[(v >> 6) & 63];
            out += '=';
        }
        return out;
    }

    static std::string Decode(const std::string& in) {
        std::string out;
        unsigned value = 0;
        int bits = 0;
        // Each recognised character adds 6 bits and a byte is emitted once 8 are held; '=', line
        // breaks and any other character are skipped and fewer than 8 trailing bits are dropped,
        // so padding needs no special case.
        for (char c : in) {
            int d;
            if (c >= 'A' && c <= 'Z') d = c - 'A';
            else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
            else if (c >= '0' && c <= '9') d = c - '0' + 52;
            else if (c == '+') d = 62;
            else if (c == '/') d = 63;
            else continue;
            value = value << 6 | static_cast<unsigned>(d);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out += static_cast<char>((value >> bits) & 0xff);
            }
        }
        return out;
    }
};

}  // namespace relaytest

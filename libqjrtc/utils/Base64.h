// Base64 with the standard alphabet and "=" padding (RFC 4648 section 4).
#pragma once

#include <string>

namespace qjrtc {

class Base64 {
public:
    static std::string Encode(const std::string& bytes);
    // Padding is required; CR and LF are skipped; any other character outside the
    // alphabet, or a wrong length, makes it fail (false, out untouched).
    static bool Decode(const std::string& text, std::string* out);
};

}  // namespace qjrtc

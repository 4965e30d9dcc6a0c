#pragma once

#include <string>

namespace qj_crypt {

class MD5 {
public:
    // RFC 1321 digest of the bytes of text as 32 lower-case hexadecimal digits.
    static std::string md5Data(const std::string& text);
};

} // namespace qj_crypt

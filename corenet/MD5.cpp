/*
 * Hashes the string's bytes with MD5 through OpenSSL's one-shot EVP_Digest and renders the digest
 * as hex; an empty result means hashing failed.
 */
#include "MD5.h"

#include <openssl/evp.h>

namespace qj_crypt {

std::string MD5::md5Data(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, so a byte 0xA7 gives the two digits "a7".
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0f]);
    }
    return hex;
}

} // namespace qj_crypt

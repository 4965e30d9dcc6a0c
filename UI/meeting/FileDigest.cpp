/*
 * Hashes a file with OpenSSL's EVP SHA-256 in reads of 1 MiB and writes the 32-byte result as
 * lower-case hex; IsSha256Hex checks received text for that same form. A failed open, read or
 * digest step, or a stop request, gives the empty string and never a partial digest.
 */
#include "FileDigest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace FileDigest {

std::string Sha256OfFile(const std::string& path, const std::atomic<bool>* stop) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool good = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> buffer(1 << 20);
    while (good) {
        // Checked before each read, so a stop takes effect within one buffer.
        if (stop && stop->load()) {
            good = false;
            break;
        }
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is tried again rather than counted as a failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) good = false;
        // Zero is the end of the file and leaves good true; a negative result has just set good
        // false.
        if (got <= 0) break;
        good = EVP_DigestUpdate(context.get(), buffer.data(), size_t(got)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 gives 32 bytes, which is 64 hex digits; any other length is refused.
    if (!good || EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length * 2 != kHexChars)
        return std::string();
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(kHexChars);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: the byte 0xA3 gives "a3".
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 15]);
    }
    return hex;
}

bool IsSha256Hex(const std::string& text) {
    if (text.size() != kHexChars) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace FileDigest

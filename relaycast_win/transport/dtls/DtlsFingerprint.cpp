#include "DtlsFingerprint.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>

namespace {

const EVP_MD* HashByName(std::string name)
{
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "sha-1")
        return EVP_sha1();
    if (name == "sha-224")
        return EVP_sha224();
    if (name == "sha-256")
        return EVP_sha256();
    if (name == "sha-384")
        return EVP_sha384();
    if (name == "sha-512")
        return EVP_sha512();
    return nullptr;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

DtlsFingerprint::DtlsFingerprint(const EVP_MD* hash, std::vector<uint8_t> digest)
    : m_hash(hash), m_digest(std::move(digest))
{
}

std::optional<DtlsFingerprint> DtlsFingerprint::Parse(const std::string& text)
{
    // Longest well-formed value: "sha-512 " plus 64 hex pairs and their colons.
    if (text.size() > 256)
        return std::nullopt;
    size_t begin = 0;
    while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    const size_t space = text.find(' ', begin);
    if (space == std::string::npos)
        return std::nullopt;
    const EVP_MD* hash = HashByName(text.substr(begin, space - begin));
    if (!hash)
        return std::nullopt;
    size_t end = text.size();
    while (end > space && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    size_t pos = space + 1;
    while (pos < end && text[pos] == ' ')
        ++pos;
    std::vector<uint8_t> digest;
    // Pairs of hex digits separated by single colons, nothing else.
    while (pos < end) {
        if (pos + 2 > end)
            return std::nullopt;
        const int high = HexValue(text[pos]);
        const int low = HexValue(text[pos + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        digest.push_back(static_cast<uint8_t>(high * 16 + low));
        pos += 2;
        if (pos < end) {
            if (text[pos] != ':' || pos + 1 == end)
                return std::nullopt;
            ++pos;
        }
    }
    if (digest.size() != static_cast<size_t>(EVP_MD_get_size(hash)))
        return std::nullopt;
    return DtlsFingerprint(hash, std::move(digest));
}

std::string DtlsFingerprint::Of(X509* certificate, const std::string& hashName)
{
    const EVP_MD* hash = HashByName(hashName);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || !hash || X509_digest(certificate, hash, digest, &length) != 1)
        return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = hashName;
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    text += ' ';
    for (unsigned int i = 0; i < length; ++i) {
        if (i)
            text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0f];
    }
    return text;
}

bool DtlsFingerprint::Matches(X509* certificate) const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, m_hash, digest, &length) != 1)
        return false;
    return length == m_digest.size() && std::equal(m_digest.begin(), m_digest.end(), digest);
}

/*
 * Implements the Codec service with OpenSSL. Encrypt seals text with AES-128-GCM under a fresh
 * random nonce and returns the Base64 of nonce, ciphertext and tag. Decrypt takes that layout
 * apart and succeeds only when the tag verifies. Digest gives lowercase hex SHA-256, and the
 * Base64 methods pass through to the Base64 helper, decoding in its lenient mode.
 */
#include "CodecImpl.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "Base64.h"

namespace bg {

namespace {

// The key must be exactly 16 raw bytes. Any other length makes Encrypt return "" and Decrypt
// return false.
constexpr size_t kKeySize = 16;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::string CodecImpl::Base64Encode(const std::string& bytes) { return Base64::Encode(bytes); }

bool CodecImpl::Base64Decode(const std::string& text, std::string* out) { return Base64::DecodeLenient(text, out); }

std::string CodecImpl::Base64Decode(const std::string& text) { return Base64::DecodeLenient(text); }

std::string CodecImpl::Encrypt(const std::string& text, const std::string& key) {
    if (key.size() != kKeySize)
        return std::string();
    // A new nonce on each call means encrypting the same text twice gives different output.
    unsigned char nonce[kNonceSize];
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        return std::string();

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx)
        return std::string();
    // GCM adds no padding, so the ciphertext is as long as the text. For example, 5 bytes of text
    // give 12 + 5 + 16 = 33 sealed bytes, which is 44 Base64 characters.
    std::string sealed(kNonceSize + text.size() + kTagSize, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(&sealed[0]);
    std::copy(nonce, nonce + kNonceSize, dst);
    int len = 0;
    int total = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1)
        return std::string();
    // Empty text skips the update, but Final and the tag still run, so "" encrypts to the nonce
    // plus the tag only.
    if (!text.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), dst + kNonceSize, &len,
                              reinterpret_cast<const unsigned char*>(text.data()), int(text.size())) != 1)
            return std::string();
        total = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), dst + kNonceSize + total, &len) != 1)
        return std::string();
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + kNonceSize + total) != 1)
        return std::string();
    sealed.resize(kNonceSize + total + kTagSize);
    return Base64Encode(sealed);
}

bool CodecImpl::Decrypt(const std::string& cipherText, const std::string& key, std::string* out) {
    // out is cleared first, so every failure leaves it empty.
    if (out)
        out->clear();
    if (key.size() != kKeySize)
        return false;
    std::string sealed;
    // Anything shorter than 28 decoded bytes cannot hold a nonce and a tag.
    if (!Base64Decode(cipherText, &sealed) || sealed.size() < kNonceSize + kTagSize)
        return false;
    const auto* src = reinterpret_cast<const unsigned char*>(sealed.data());
    const size_t bodySize = sealed.size() - kNonceSize - kTagSize;

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx)
        return false;
    std::string plain(bodySize, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(&plain[0]);
    int len = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), src) != 1)
        return false;
    if (bodySize > 0 &&
        EVP_DecryptUpdate(ctx.get(), dst, &len, src + kNonceSize, int(bodySize)) != 1)
        return false;
    unsigned char tag[kTagSize];
    std::copy(src + kNonceSize + bodySize, src + sealed.size(), tag);
    // The expected tag has to be set before DecryptFinal, which is the step where GCM compares it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1)
        return false;
    int finalLen = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), dst + len, &finalLen) != 1)
        return false;  // tag mismatch: wrong key or damaged text
    // The plaintext reaches out only after the tag check. A null out still lets a caller test
    // whether the text is valid.
    if (out)
        *out = std::move(plain);
    return true;
}

std::string CodecImpl::Digest(const std::string& text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (EVP_Digest(text.data(), text.size(), md, &mdLen, EVP_sha256(), nullptr) != 1)
        return std::string();
    // Each digest byte becomes two hex digits, high nibble first, so SHA-256's 32 bytes give 64
    // characters.
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(mdLen * 2);
    for (unsigned int i = 0; i < mdLen; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

}  // namespace bg

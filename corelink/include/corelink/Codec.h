#pragma once

#include <string>

namespace bg {

// Encoding, encryption and digest helpers. Safe to call from any thread.
class Codec {
public:
    virtual ~Codec() {}
    // Authenticated encryption with a 16-character key: Base64 of
    // nonce | ciphertext | tag. Empty result when the key is not 16 bytes.
    virtual std::string Encrypt(const std::string& text, const std::string& key) = 0;
    // Inverse of Encrypt. Returns false (and leaves out empty) for a wrong key,
    // a damaged or truncated text.
    virtual bool Decrypt(const std::string& cipherText, const std::string& key, std::string* out) = 0;
    // Convenience form: "" on failure.
    std::string Decrypt(const std::string& cipherText, const std::string& key) {
        std::string out;
        Decrypt(cipherText, key, &out);
        return out;
    }
    // RFC 4648 standard alphabet with "=" padding.
    virtual std::string Base64Encode(const std::string& bytes) = 0;
    // "" for input that is not Base64 (whitespace is skipped, padding optional).
    virtual std::string Base64Decode(const std::string& text) = 0;
    virtual bool Base64Decode(const std::string& text, std::string* out) = 0;
    // SHA-256 of the bytes as 64 lower-case hexadecimal digits.
    virtual std::string Digest(const std::string& text) = 0;
};

}  // namespace bg

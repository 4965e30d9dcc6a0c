#pragma once

#include "corelink/Codec.h"

namespace bg {

// AES-128-GCM with a random 12-byte nonce for Encrypt/Decrypt, SHA-256 for Digest.
class CodecImpl : public Codec {
public:
    std::string Encrypt(const std::string& text, const std::string& key) override;
    bool Decrypt(const std::string& cipherText, const std::string& key, std::string* out) override;
    std::string Base64Encode(const std::string& bytes) override;
    std::string Base64Decode(const std::string& text) override;
    bool Base64Decode(const std::string& text, std::string* out) override;
    std::string Digest(const std::string& text) override;
};

}  // namespace bg

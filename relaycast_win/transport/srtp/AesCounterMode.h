#pragma once

#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// AES-128 in counter mode with a key set once and a fresh 128-bit counter block per
// call. The OpenSSL context is created once, so applying it to a packet allocates nothing.
// One thread at a time.
class AesCounterMode {
public:
    static constexpr size_t kKeyLength = 16;
    static constexpr size_t kBlockLength = 16;

    AesCounterMode();
    ~AesCounterMode();
    AesCounterMode(const AesCounterMode&) = delete;
    AesCounterMode& operator=(const AesCounterMode&) = delete;

    // False when OpenSSL refuses the key (or ran out of memory at construction).
    bool SetKey(const uint8_t* key);
    // XORs the keystream that starts at `counter` into data[0, length). The counter block
    // runs over all 128 bits. False before SetKey or on an OpenSSL failure.
    bool Apply(const uint8_t* counter, uint8_t* data, size_t length);

private:
    EVP_CIPHER_CTX* ctx_ = nullptr;
    bool keyed_ = false;
};

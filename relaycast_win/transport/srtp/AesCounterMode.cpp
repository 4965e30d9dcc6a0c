#include "AesCounterMode.h"

#include <climits>

#include <openssl/evp.h>

AesCounterMode::AesCounterMode() : ctx_(EVP_CIPHER_CTX_new()) {}

AesCounterMode::~AesCounterMode() {
    // Freeing the context also wipes the expanded key schedule.
    EVP_CIPHER_CTX_free(ctx_);
}

bool AesCounterMode::SetKey(const uint8_t* key) {
    keyed_ = false;
    if (ctx_ == nullptr || key == nullptr) {
        return false;
    }
    // The algorithm is bound here, once; per packet only the counter block changes.
    if (EVP_EncryptInit_ex(ctx_, EVP_aes_128_ctr(), nullptr, key, nullptr) != 1) {
        return false;
    }
    keyed_ = true;
    return true;
}

bool AesCounterMode::Apply(const uint8_t* counter, uint8_t* data, size_t length) {
    if (!keyed_ || counter == nullptr) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    if (data == nullptr || length > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, counter) != 1) {
        return false;
    }
    int produced = 0;
    if (EVP_EncryptUpdate(ctx_, data, &produced, data, static_cast<int>(length)) != 1) {
        return false;
    }
    return static_cast<size_t>(produced) == length;
}

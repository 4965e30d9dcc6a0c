// The low-level SHA-1 calls are deprecated in OpenSSL 3 but are the only allocation-free
// way to resume a saved hash state there (EVP_MD_CTX copies allocate).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "HmacSha1.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/sha.h>

struct HmacSha1::State {
    SHA_CTX inner;
    SHA_CTX outer;
};

HmacSha1::HmacSha1() : state_(new State()) {}

HmacSha1::~HmacSha1() {
    OPENSSL_cleanse(state_, sizeof(*state_));
    delete state_;
}

bool HmacSha1::SetKey(const uint8_t* key, size_t length) {
    keyed_ = false;
    if (key == nullptr && length != 0) {
        return false;
    }
    uint8_t block[SHA_CBLOCK] = {};
    if (length > sizeof(block)) {
        SHA1(key, length, block);
    } else if (length != 0) {
        std::memcpy(block, key, length);
    }
    uint8_t pad[SHA_CBLOCK];
    for (size_t i = 0; i < sizeof(pad); ++i) {
        pad[i] = block[i] ^ 0x36;
    }
    bool ok = SHA1_Init(&state_->inner) == 1 && SHA1_Update(&state_->inner, pad, sizeof(pad)) == 1;
    for (size_t i = 0; i < sizeof(pad); ++i) {
        pad[i] = block[i] ^ 0x5c;
    }
    ok = ok && SHA1_Init(&state_->outer) == 1 && SHA1_Update(&state_->outer, pad, sizeof(pad)) == 1;
    OPENSSL_cleanse(block, sizeof(block));
    OPENSSL_cleanse(pad, sizeof(pad));
    keyed_ = ok;
    return ok;
}

bool HmacSha1::Compute(const uint8_t* first, size_t firstLength, const uint8_t* second,
                       size_t secondLength, uint8_t* digest) const {
    if (!keyed_ || digest == nullptr) {
        return false;
    }
    SHA_CTX ctx = state_->inner;
    uint8_t innerDigest[SHA_DIGEST_LENGTH];
    SHA1_Update(&ctx, first, firstLength);
    if (secondLength != 0) {
        SHA1_Update(&ctx, second, secondLength);
    }
    SHA1_Final(innerDigest, &ctx);
    ctx = state_->outer;
    SHA1_Update(&ctx, innerDigest, sizeof(innerDigest));
    SHA1_Final(digest, &ctx);
    OPENSSL_cleanse(&ctx, sizeof(ctx));
    return true;
}

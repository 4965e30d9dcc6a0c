#include "SrtpKeyDeriver.h"

#include <cstring>

#include <openssl/crypto.h>

SrtpKeyDeriver::~SrtpKeyDeriver() {
    OPENSSL_cleanse(salt_, sizeof(salt_));
}

bool SrtpKeyDeriver::SetMaster(const uint8_t* masterKey, const uint8_t* masterSalt) {
    ready_ = false;
    if (masterKey == nullptr || masterSalt == nullptr || !cipher_.SetKey(masterKey)) {
        return false;
    }
    std::memcpy(salt_, masterSalt, sizeof(salt_));
    ready_ = true;
    return true;
}

bool SrtpKeyDeriver::Derive(Label label, uint8_t* out, size_t length) {
    if (!ready_ || out == nullptr) {
        return false;
    }
    // The label sits just above the 48-bit index field, i.e. in byte 7 of the salt.
    uint8_t counter[AesCounterMode::kBlockLength] = {};
    std::memcpy(counter, salt_, sizeof(salt_));
    counter[7] ^= label;
    std::memset(out, 0, length);
    const bool ok = cipher_.Apply(counter, out, length);
    OPENSSL_cleanse(counter, sizeof(counter));
    if (!ok) {
        OPENSSL_cleanse(out, length);
    }
    return ok;
}

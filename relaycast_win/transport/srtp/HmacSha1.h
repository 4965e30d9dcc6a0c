#pragma once

#include <cstddef>
#include <cstdint>

// HMAC-SHA1 with a key set once. The inner and outer hash states after the padded key
// are kept, so each message costs two plain SHA-1 runs and no allocation.
// One thread at a time.
class HmacSha1 {
public:
    static constexpr size_t kDigestLength = 20;

    HmacSha1();
    ~HmacSha1();
    HmacSha1(const HmacSha1&) = delete;
    HmacSha1& operator=(const HmacSha1&) = delete;

    bool SetKey(const uint8_t* key, size_t length);
    // MAC of first || second (second may be empty) into digest[kDigestLength].
    // False before SetKey.
    bool Compute(const uint8_t* first, size_t firstLength, const uint8_t* second,
                 size_t secondLength, uint8_t* digest) const;

private:
    struct State;
    State* state_;
    bool keyed_ = false;
};

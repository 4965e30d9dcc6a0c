#pragma once

#include <cstddef>
#include <cstdint>

#include "AesCounterMode.h"

// Turns a master key and master salt into SRTP/SRTCP session keys: AES counter-mode
// keystream under the master key, started at (salt XOR label) shifted one 16-bit block
// count up. The key derivation rate is 0, so the packet index never enters.
class SrtpKeyDeriver {
public:
    static constexpr size_t kMasterKeyLength = 16;
    static constexpr size_t kMasterSaltLength = 14;

    enum Label : uint8_t {
        kRtpEncryption = 0x00,
        kRtpAuthentication = 0x01,
        kRtpSalt = 0x02,
        kRtcpEncryption = 0x03,
        kRtcpAuthentication = 0x04,
        kRtcpSalt = 0x05,
    };

    SrtpKeyDeriver() = default;
    ~SrtpKeyDeriver();
    SrtpKeyDeriver(const SrtpKeyDeriver&) = delete;
    SrtpKeyDeriver& operator=(const SrtpKeyDeriver&) = delete;

    bool SetMaster(const uint8_t* masterKey, const uint8_t* masterSalt);
    // Writes `length` bytes of the key for `label` into out. False before SetMaster.
    bool Derive(Label label, uint8_t* out, size_t length);

private:
    AesCounterMode cipher_;
    uint8_t salt_[kMasterSaltLength] = {};
    bool ready_ = false;
};

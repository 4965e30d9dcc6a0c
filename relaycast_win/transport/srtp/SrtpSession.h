#pragma once

#include <cstddef>
#include <cstdint>

#include "AesCounterMode.h"
#include "HmacSha1.h"

// The two DTLS-SRTP protection profiles WebRTC peers offer, by their wire id.
enum class SrtpProfile : uint16_t {
    kAes128CmHmacSha1_80 = 0x0001,
    kAes128CmHmacSha1_32 = 0x0002,
};

// SRTP and SRTCP protection for ONE direction of one transport: one master key and salt,
// AES-128 counter mode and HMAC-SHA1. Use a session either to protect (the sending side)
// or to unprotect (the receiving side), not both.
//
// Per-packet calls work in place and allocate nothing; OpenSSL contexts are made in Init.
// Per-SSRC state (rollover counter, replay window) lives in fixed tables of kMaxStreams
// entries each; a new SSRC beyond that replaces the least recently used one, which then
// starts over at rollover counter 0. So send at most kMaxStreams RTP SSRCs through one
// session. On the receiving side only packets that authenticate create or advance state.
//
// Threading: not thread-safe. One thread at a time per session (the caller locks).
class SrtpSession {
public:
    static constexpr size_t kMasterKeyLength = 16;
    static constexpr size_t kMasterSaltLength = 14;
    static constexpr size_t kMaxRtpTrailer = 10;   // bytes ProtectRtp may append
    static constexpr size_t kMaxRtcpTrailer = 14;  // SRTCP index (4) + tag (10)
    static constexpr size_t kMaxStreams = 16;      // SSRCs tracked per table
    static constexpr size_t kReplayWindow = 128;   // packets, per SSRC
    static constexpr size_t kMaxPacketSize = 65535;  // larger input is refused

    SrtpSession();
    ~SrtpSession();
    SrtpSession(const SrtpSession&) = delete;
    SrtpSession& operator=(const SrtpSession&) = delete;

    // Derives the session keys (key derivation rate 0) and forgets all per-SSRC state.
    // False on an unknown profile or an OpenSSL failure; the session is then unusable.
    bool Init(SrtpProfile profile, const uint8_t* masterKey, const uint8_t* masterSalt);

    // Bytes ProtectRtp appends with the current profile (10 or 4); 0 before Init.
    size_t RtpTagLength() const { return ready_ ? rtpTagLength_ : 0; }

    // In place: encrypts the payload of an RTP packet (header, CSRCs and header extension
    // stay clear) and appends the tag. Returns the new size, or 0 when not initialised,
    // not a valid RTP packet, or size + tag > capacity (the packet is then left as it was).
    // Older sequence numbers (retransmissions) are placed on the right rollover counter.
    size_t ProtectRtp(uint8_t* packet, size_t size, size_t capacity);
    // In place: SRTCP with encryption, a 31-bit SRTCP index and an 80-bit tag for both
    // profiles. The index is one session-wide counter, so it grows for every sending SSRC
    // however many there are. Returns size + kMaxRtcpTrailer, or 0 (packet left as it was).
    size_t ProtectRtcp(uint8_t* packet, size_t size, size_t capacity);

    // In place: verifies the tag (constant time), rejects replays and packets older than
    // the window, decrypts. Returns the plain size, or 0 (drop the packet).
    size_t UnprotectRtp(uint8_t* packet, size_t size);
    size_t UnprotectRtcp(uint8_t* packet, size_t size);

private:
    // Replay bitmap: bit i set = index (highest - i) seen.
    __extension__ typedef unsigned __int128 Window;

    struct Stream {
        uint32_t ssrc = 0;
        bool used = false;
        uint64_t highest = 0;  // RTP: 48-bit packet index; SRTCP: highest index received
        Window seen = 0;
        uint64_t lastUse = 0;
    };

    void Reset();
    Stream* Find(Stream* table, uint32_t ssrc);
    Stream* Claim(Stream* table, uint32_t ssrc);
    static bool Replayed(const Stream& stream, uint64_t index);
    static void MarkReceived(Stream& stream, uint64_t index);
    static bool Crypt(AesCounterMode& cipher, const uint8_t* salt, uint32_t ssrc,
                      uint64_t index, uint8_t* data, size_t length);

    AesCounterMode rtpCipher_;
    AesCounterMode rtcpCipher_;
    HmacSha1 rtpAuth_;
    HmacSha1 rtcpAuth_;
    uint8_t rtpSalt_[kMasterSaltLength] = {};
    uint8_t rtcpSalt_[kMasterSaltLength] = {};
    size_t rtpTagLength_ = 0;
    bool ready_ = false;

    Stream rtpStreams_[kMaxStreams];
    Stream rtcpStreams_[kMaxStreams];
    uint64_t useClock_ = 0;
    uint64_t rtcpSendIndex_ = 0;
};

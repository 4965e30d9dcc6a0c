#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sockaddr;

// What a viewer's connectivity check asked for, once it has been authenticated.
struct StunBindingRequest {
    uint8_t transactionId[12] = {};
    std::string username;        // as sent: "<our ufrag>:<their ufrag>"
    bool useCandidate = false;   // USE-CANDIDATE present
    bool iceControlling = false; // ICE-CONTROLLING present
    bool iceControlled = false;  // ICE-CONTROLLED present
    uint64_t tieBreaker = 0;     // from whichever of the two role attributes came first
    uint32_t priority = 0;       // PRIORITY, 0 when absent
};

enum class StunResult {
    kOk,
    kNotStun,            // not ours to answer: hand the datagram to DTLS/SRTP or drop it
    kNotBindingRequest,  // STUN, but a response, an indication or another method
    kMalformed,          // answer 400 (or drop)
    kBadFingerprint,     // drop silently
    kNoIntegrity,        // answer 400 (or drop)
    kBadIntegrity,       // answer 401 without MESSAGE-INTEGRITY (or drop)
    kWrongUsername,      // answer 401 without MESSAGE-INTEGRITY (or drop)
    kNotOurTransaction,  // a response, but not to the request we are waiting for
};

// Stateless STUN encoding and decoding for an ICE-lite responder using short-term
// credentials. All functions are thread-safe and, once `out->username` has the capacity
// for the viewer's username, allocate nothing.
class StunMessage {
public:
    static constexpr size_t kHeaderSize = 20;
    // Largest Binding success we build (IPv6 mapped address); a buffer of this size always fits.
    static constexpr size_t kMaxSuccessSize = 76;

    // Cheap test on the first bytes: a first byte of 0..3 and the magic cookie.
    static bool LooksLikeStun(const uint8_t* data, size_t size);

    // Parses and authenticates a Binding request. FINGERPRINT is checked when present;
    // MESSAGE-INTEGRITY is required and keyed with `localPassword`; what the username holds
    // before the colon must equal `localUfrag`. out->transactionId is filled for every
    // result except kNotStun, so the caller can send an error response; the other fields
    // are only meaningful with kOk.
    static StunResult ParseBindingRequest(const uint8_t* data, size_t size, const std::string& localUfrag,
                                          const std::string& localPassword, StunBindingRequest* out);

    // Binding success response: XOR-MAPPED-ADDRESS (IPv4 or IPv6 `mapped`; an IPv4-mapped
    // IPv6 address is sent as the IPv4 one), MESSAGE-INTEGRITY keyed with `localPassword`,
    // FINGERPRINT. Returns the size written to out, or 0 when it
    // does not fit in `capacity` or `mapped` is neither IPv4 nor IPv6.
    static size_t BuildBindingSuccess(const uint8_t transactionId[12], const struct sockaddr* mapped,
                                      const std::string& localPassword, uint8_t* out, size_t capacity);

    // A Binding request of our own (a consent check on an address a viewer wants its
    // media moved to): USERNAME `username` ("<their ufrag>:<ours>"), PRIORITY,
    // ICE-CONTROLLED with `tieBreaker` (we are the ICE-lite side), MESSAGE-INTEGRITY keyed
    // with the viewer's password `remotePassword`, FINGERPRINT. Returns the size written,
    // or 0 when it does not fit or an argument is out of range.
    static size_t BuildBindingRequest(const uint8_t transactionId[12], const std::string& username,
                                      const std::string& remotePassword, uint32_t priority, uint64_t tieBreaker,
                                      uint8_t* out, size_t capacity);

    // Checks that a datagram is the authenticated Binding success response to our request
    // `transactionId`: right type and transaction, FINGERPRINT when present, and a
    // MESSAGE-INTEGRITY keyed with `remotePassword`, which only the viewer that offered
    // that password can have made. Anything else is not an answer to our check.
    static StunResult ParseBindingSuccess(const uint8_t* data, size_t size, const uint8_t transactionId[12],
                                          const std::string& remotePassword);

    // Binding error response with ERROR-CODE (`code` 300..699, `reason` up to 127 bytes of
    // UTF-8), MESSAGE-INTEGRITY only when `localPassword` is not empty, then FINGERPRINT.
    // Returns its size, or 0 when the arguments are out of range or it does not fit.
    static size_t BuildBindingError(const uint8_t transactionId[12], int code, const std::string& reason,
                                    const std::string& localPassword, uint8_t* out, size_t capacity);

    // `length` random ice-chars (letters, digits, '+', '/') from the CSPRNG: use 4..8 for a
    // ufrag and at least 22 (we use 24) for a password. Empty when the CSPRNG fails or
    // `length` is over 256.
    static std::string RandomIceString(size_t length);
};

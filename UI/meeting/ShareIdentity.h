// The identity of one share: a key pair its host makes when the share starts and keeps in
// memory only. Members learn the public key when they are admitted; a member that joins
// again by itself (after an outage) sends a fresh random challenge and takes the host at
// the share's address for the same share only when it answers with a signature of that
// challenge under the same key. Anything else at that address (a restarted host, another
// PC that took the address, a member that copied the public key) cannot sign.
//
// Ed25519 through OpenSSL. The signed message is kContext followed by the challenge, so
// that no signature made for another purpose answers a challenge.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_pkey_st;

class ShareIdentity {
public:
    static constexpr size_t kKeyBytes = 32;
    static constexpr size_t kChallengeBytes = 32;
    static constexpr size_t kProofBytes = 64;
    static constexpr const char* kContext = "QJScreenShare share identity 1\n";

    // A new key pair; Valid() is false when none could be made.
    static ShareIdentity Create();

    ShareIdentity() = default;
    bool Valid() const { return key_ != nullptr; }
    // The raw public key (kKeyBytes), empty when not valid.
    const std::string& PublicKey() const { return publicKey_; }
    // The signature (kProofBytes) of a challenge of kChallengeBytes; empty for a challenge
    // of another length, or without a key.
    std::string Prove(const std::string& challenge) const;

    // Whether proof is publicKey's signature of challenge (each of its exact length).
    static bool Verify(const std::string& publicKey, const std::string& challenge, const std::string& proof);
    // kChallengeBytes of the system's random bytes; empty when there are none.
    static std::string NewChallenge();

private:
    std::shared_ptr<evp_pkey_st> key_;
    std::string publicKey_;
};

// The identity of one share: a key pair its host makes when the share starts and keeps in
// memory only. Members learn the public key when they are admitted; a member that joins
// again by itself (after an outage) sends a fresh random challenge and takes the host at
// the share's address for the same share only when it answers with a signature of that
// challenge under the same key. Anything else at that address (a restarted host, another
// PC that took the address, a member that copied the public key) cannot sign.
//
// Ed25519 through OpenSSL. The signed message is kContext followed by the challenge, so
// that no signature made for another purpose answers a challenge.
//
// A signature alone binds nothing to the connection it travels on: a member of the share
// that holds the share's address can pass a joiner's challenge on to the host and its
// answer back. So the host's signalling also runs over TLS whose certificate carries
// this same key (Certificate): a viewer pins the key of its first join and takes
// a new join only over a TLS channel whose peer proved the key in its handshake
// (KeyOfCertificate), where nobody between can read or change what passes.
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

    // A self-signed X.509 certificate (DER) of the public key, made with the key; empty
    // when not valid. Its names and dates mean nothing: a viewer trusts the key, no
    // authority.
    const std::string& Certificate() const { return certificate_; }
    // The key pair itself, for the TLS server that proves it; owned here.
    evp_pkey_st* KeyHandle() const { return key_.get(); }
    // The raw Ed25519 public key a certificate (DER) carries; empty for anything else.
    static std::string KeyOfCertificate(const std::string& der);

private:
    std::shared_ptr<evp_pkey_st> key_;
    std::string publicKey_;
    std::string certificate_;
};

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_md_st EVP_MD;

// A certificate fingerprint as SDP carries it ("sha-256 AB:CD:..."): the only thing that
// ties the DTLS peer to the party that signalled the session.
class DtlsFingerprint {
public:
    // Accepts sha-1, sha-224, sha-256, sha-384 and sha-512, hash name and hex in any case.
    // nullopt when the text is malformed or the digest has the wrong length for its hash.
    static std::optional<DtlsFingerprint> Parse(const std::string& text);

    // The fingerprint of a certificate in the given hash ("sha-256"); empty on failure.
    static std::string Of(X509* certificate, const std::string& hashName);

    // True when the certificate's DER digest in this fingerprint's hash is this digest.
    bool Matches(X509* certificate) const;

private:
    DtlsFingerprint(const EVP_MD* hash, std::vector<uint8_t> digest);

    const EVP_MD* m_hash = nullptr;
    std::vector<uint8_t> m_digest;
};

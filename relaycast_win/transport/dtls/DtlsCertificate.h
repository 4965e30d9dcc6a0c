#pragma once

#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// The relay's own DTLS identity: one self-signed ECDSA P-256 certificate per process,
// shared by every viewer's transport. Immutable after Generate(), so sharing it across
// threads is safe.
class DtlsCertificate {
public:
    // A fresh certificate with a random serial, valid from a day ago for 30 days.
    // nullptr when OpenSSL cannot make one.
    static std::shared_ptr<DtlsCertificate> Generate();

    ~DtlsCertificate();
    DtlsCertificate(const DtlsCertificate&) = delete;
    DtlsCertificate& operator=(const DtlsCertificate&) = delete;

    // "sha-256 AB:CD:..." as the SDP fingerprint attribute carries it.
    std::string Fingerprint() const;

    // Borrowed; valid as long as this object lives.
    X509* Certificate() const { return m_certificate; }
    EVP_PKEY* PrivateKey() const { return m_key; }

private:
    DtlsCertificate(X509* certificate, EVP_PKEY* key);

    X509* m_certificate = nullptr;
    EVP_PKEY* m_key = nullptr;
};

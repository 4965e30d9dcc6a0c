#include "DtlsCertificate.h"

#include "DtlsFingerprint.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace {

constexpr long kOneDaySeconds = 24L * 60 * 60;
constexpr long kLifetimeDays = 30;

bool SetRandomSerial(X509* certificate)
{
    // 63 random bits: positive, and far too many to collide between relay restarts.
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    bytes[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (!number)
        return false;
    ASN1_INTEGER* serial = X509_get_serialNumber(certificate);
    const bool ok = BN_to_ASN1_INTEGER(number, serial) != nullptr;
    BN_free(number);
    return ok;
}

} // namespace

DtlsCertificate::DtlsCertificate(X509* certificate, EVP_PKEY* key)
    : m_certificate(certificate), m_key(key)
{
}

DtlsCertificate::~DtlsCertificate()
{
    X509_free(m_certificate);
    EVP_PKEY_free(m_key);
}

std::shared_ptr<DtlsCertificate> DtlsCertificate::Generate()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        return nullptr;
    X509* certificate = X509_new();
    bool ok = certificate != nullptr;
    ok = ok && X509_set_version(certificate, 2) == 1;
    ok = ok && SetRandomSerial(certificate);
    // Back-dated a day so a viewer whose clock lags still accepts it.
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(certificate), -kOneDaySeconds) != nullptr;
    ok = ok && X509_gmtime_adj(X509_getm_notAfter(certificate), kLifetimeDays * kOneDaySeconds) != nullptr;
    ok = ok && X509_set_pubkey(certificate, key) == 1;
    X509_NAME* name = ok ? X509_get_subject_name(certificate) : nullptr;
    ok = ok && name
        && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
               reinterpret_cast<const unsigned char*>("qjscreenshare"), -1, -1, 0) == 1;
    ok = ok && X509_set_issuer_name(certificate, name) == 1;
    ok = ok && X509_sign(certificate, key, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(certificate);
        EVP_PKEY_free(key);
        return nullptr;
    }
    return std::shared_ptr<DtlsCertificate>(new DtlsCertificate(certificate, key));
}

std::string DtlsCertificate::Fingerprint() const
{
    return DtlsFingerprint::Of(m_certificate, "sha-256");
}

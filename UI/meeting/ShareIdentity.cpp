/*
 * Makes and uses a share's Ed25519 identity through OpenSSL. Create generates the key pair, takes
 * its raw public key and wraps that key in a self-signed DER certificate for the TLS side. Prove
 * signs a challenge and Verify checks a signature, and both sign or check the same
 * context-prefixed message. NewChallenge supplies the random challenges. KeyOfCertificate recovers
 * the raw key from a peer's certificate so that it can be compared with a pinned key. Every
 * function reports failure with an empty string or false, and nothing here throws.
 */
#include "ShareIdentity.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// Both Prove and Verify build the signed bytes here, so a signature only checks when both sides
// use the same kContext.
std::string SignedMessage(const std::string& challenge) { return ShareIdentity::kContext + challenge; }

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using OwnedX509 = std::unique_ptr<X509, decltype(&X509_free)>;

// How long the certificate says it holds: longer than any share, and from a day back so
// that a viewer whose clock lags reads nothing odd in it (it checks the key only).
constexpr long kCertificateBackSeconds = 24L * 3600;
constexpr long kCertificateDays = 365;

// Fills in the serial, version, validity, subject and public key, then signs the certificate with
// the key it carries. Any failure gives an empty string.
std::string SelfSignedCertificate(EVP_PKEY* key) {
    OwnedX509 certificate(X509_new(), &X509_free);
    if (!certificate) return std::string();
    X509* x = certificate.get();
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return std::string();
    // Clearing the top bit keeps the 16-byte serial a positive DER INTEGER.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x)) != nullptr;
    BN_free(number);
    X509_NAME* name = X509_get_subject_name(x);
    // Version value 2 means an X.509 v3 certificate. The subject is also set as the issuer, which
    // is what makes the certificate self-signed. The digest is null because Ed25519 signing takes
    // no separate digest.
    if (!serialSet || X509_set_version(x, 2) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(x), -kCertificateBackSeconds) ||
        !X509_gmtime_adj(X509_getm_notAfter(x), kCertificateDays * 24L * 3600) || X509_set_pubkey(x, key) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("QJScreenShare share"),
                                   -1, -1, 0) != 1 ||
        X509_set_issuer_name(x, name) != 1 || X509_sign(x, key, nullptr) <= 0) {
        return std::string();
    }
    // The first call only measures the length. The second call encodes and advances its pointer,
    // so a copy of the pointer is passed and the result must end up at exactly that length.
    const int length = i2d_X509(x, nullptr);
    if (length <= 0) return std::string();
    std::string der(size_t(length), '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(&der[0]);
    if (i2d_X509(x, &out) != length) return std::string();
    return der;
}

}  // namespace

ShareIdentity ShareIdentity::Create() {
    ShareIdentity identity;
    // key_ is set only after the public key and the certificate both succeed, so Valid() is false
    // for any half-built identity.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key) return identity;
    // The key is owned from here on, so each early return frees it.
    std::shared_ptr<EVP_PKEY> owned(key, &EVP_PKEY_free);
    std::string publicKey(kKeyBytes, '\0');
    size_t length = publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(&publicKey[0]), &length) != 1 ||
        length != kKeyBytes) {
        return identity;
    }
    std::string certificate = SelfSignedCertificate(key);
    if (certificate.empty()) return identity;
    identity.key_ = std::move(owned);
    identity.publicKey_ = std::move(publicKey);
    identity.certificate_ = std::move(certificate);
    return identity;
}

std::string ShareIdentity::Prove(const std::string& challenge) const {
    // A challenge of any length other than kChallengeBytes is refused before any signing, so
    // Verify's matching length check holds.
    if (!key_ || challenge.size() != kChallengeBytes) return std::string();
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return std::string();
    const std::string message = SignedMessage(challenge);
    std::string proof(kProofBytes, '\0');
    size_t length = proof.size();
    // This is one-shot signing over the whole message, as Ed25519 requires. Its output must be
    // exactly kProofBytes.
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&proof[0]), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != kProofBytes) {
        return std::string();
    }
    return proof;
}

bool ShareIdentity::Verify(const std::string& publicKey, const std::string& challenge, const std::string& proof) {
    // The lengths are checked first, so malformed input never reaches OpenSSL.
    if (publicKey.size() != kKeyBytes || challenge.size() != kChallengeBytes || proof.size() != kProofBytes)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                    publicKey.size()),
        &EVP_PKEY_free);
    if (!key) return false;
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    const std::string message = SignedMessage(challenge);
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(proof.data()), proof.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string ShareIdentity::NewChallenge() {
    std::string challenge(kChallengeBytes, '\0');
    // When the generator fails, the result is empty instead of a buffer of zeros.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&challenge[0]), int(challenge.size())) != 1) return std::string();
    return challenge;
}

std::string ShareIdentity::KeyOfCertificate(const std::string& der) {
    // Far above a certificate of one Ed25519 key; a longer text is not parsed.
    constexpr size_t kMaxCertificateBytes = 16384;
    // Input that is empty or larger than 16384 bytes is refused before parsing.
    if (der.empty() || der.size() > kMaxCertificateBytes) return std::string();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(der.data());
    OwnedX509 certificate(d2i_X509(nullptr, &in, long(der.size())), &X509_free);
    // Trailing bytes would be a second text under the same name.
    if (!certificate || in != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return std::string();
    EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    // A certificate with any key type other than Ed25519 yields an empty string.
    if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) return std::string();
    std::string publicKey(kKeyBytes, '\0');
    size_t length = publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(&publicKey[0]), &length) != 1 ||
        length != kKeyBytes) {
        return std::string();
    }
    return publicKey;
}

#include "ShareIdentity.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

std::string SignedMessage(const std::string& challenge) { return ShareIdentity::kContext + challenge; }

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

ShareIdentity ShareIdentity::Create() {
    ShareIdentity identity;
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key) return identity;
    std::shared_ptr<EVP_PKEY> owned(key, &EVP_PKEY_free);
    std::string publicKey(kKeyBytes, '\0');
    size_t length = publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(&publicKey[0]), &length) != 1 ||
        length != kKeyBytes) {
        return identity;
    }
    identity.key_ = std::move(owned);
    identity.publicKey_ = std::move(publicKey);
    return identity;
}

std::string ShareIdentity::Prove(const std::string& challenge) const {
    if (!key_ || challenge.size() != kChallengeBytes) return std::string();
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return std::string();
    const std::string message = SignedMessage(challenge);
    std::string proof(kProofBytes, '\0');
    size_t length = proof.size();
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&proof[0]), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != kProofBytes) {
        return std::string();
    }
    return proof;
}

bool ShareIdentity::Verify(const std::string& publicKey, const std::string& challenge, const std::string& proof) {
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
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&challenge[0]), int(challenge.size())) != 1) return std::string();
    return challenge;
}

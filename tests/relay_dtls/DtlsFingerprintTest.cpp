#include "DtlsCertificate.h"
#include "DtlsFingerprint.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

TEST(DtlsCertificate, IsSelfSignedP256WithTheAdvertisedFingerprint)
{
    auto certificate = DtlsCertificate::Generate();
    ASSERT_TRUE(certificate);
    X509* x509 = certificate->Certificate();
    EXPECT_EQ(X509_check_issued(x509, x509), X509_V_OK);
    EXPECT_EQ(X509_verify(x509, certificate->PrivateKey()), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(certificate->PrivateKey()), 256);
    EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(x509)), 0);
    EXPECT_GT(X509_cmp_current_time(X509_get0_notAfter(x509)), 0);

    const std::string fingerprint = certificate->Fingerprint();
    EXPECT_TRUE(std::regex_match(fingerprint, std::regex("sha-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}")))
        << fingerprint;
    unsigned char digest[32];
    unsigned int length = 0;
    ASSERT_EQ(X509_digest(x509, EVP_sha256(), digest, &length), 1);
    char first[3];
    snprintf(first, sizeof first, "%02X", digest[0]);
    EXPECT_EQ(fingerprint.substr(8, 2), first);

    // Two relays (or restarts) never share a serial or a key.
    auto other = DtlsCertificate::Generate();
    ASSERT_TRUE(other);
    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(x509), X509_get0_serialNumber(other->Certificate())), 0);
    EXPECT_NE(other->Fingerprint(), fingerprint);
}

TEST(DtlsFingerprint, MatchesOnlyItsOwnCertificateInEveryHash)
{
    auto mine = DtlsCertificate::Generate();
    auto theirs = DtlsCertificate::Generate();
    ASSERT_TRUE(mine && theirs);
    for (const char* hash : { "sha-1", "sha-224", "sha-256", "sha-384", "sha-512" }) {
        SCOPED_TRACE(hash);
        const std::string text = DtlsFingerprint::Of(mine->Certificate(), hash);
        for (const std::string& variant : { text, Lower(text), "  " + text + "\r\n" }) {
            auto parsed = DtlsFingerprint::Parse(variant);
            ASSERT_TRUE(parsed) << variant;
            EXPECT_TRUE(parsed->Matches(mine->Certificate()));
            EXPECT_FALSE(parsed->Matches(theirs->Certificate()));
            EXPECT_FALSE(parsed->Matches(nullptr));
        }
    }
}

TEST(DtlsFingerprint, RejectsMalformedText)
{
    auto certificate = DtlsCertificate::Generate();
    ASSERT_TRUE(certificate);
    const std::string good = certificate->Fingerprint();
    const std::string hex = good.substr(8);
    const std::string cases[] = {
        "",
        "sha-256",
        "sha-256 ",
        "md5 " + hex.substr(0, 47),          // unsupported hash
        "sha-384 " + hex,                    // digest too short for the hash
        "sha-256 " + hex.substr(0, 92),      // one byte missing
        "sha-256 " + hex + ":00",            // one byte too many
        "sha-256 " + hex + ":",              // trailing colon
        "sha-256 " + hex.substr(0, 94) + "G", // not hex
        "sha-256 " + hex.substr(1) + "0",    // colons out of place
        "sha-256 " + std::string(hex).replace(2, 1, "-"),
        "sha-256 " + std::string(5000, 'A'), // absurdly long
    };
    for (const std::string& text : cases)
        EXPECT_FALSE(DtlsFingerprint::Parse(text)) << text;
}

} // namespace

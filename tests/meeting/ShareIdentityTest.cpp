// The share's identity: only the host that made the key can answer a challenge, and an
// answer holds for its own challenge and key alone.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "ShareIdentity.h"
#include "TempDir.h"
#include "TestProcess.h"

namespace {

TEST(ShareIdentityTest, OnlyTheKeysOwnerAnswersAChallenge) {
    const ShareIdentity share = ShareIdentity::Create();
    const ShareIdentity other = ShareIdentity::Create();
    ASSERT_TRUE(share.Valid() && other.Valid());
    EXPECT_EQ(share.PublicKey().size(), ShareIdentity::kKeyBytes);
    EXPECT_NE(share.PublicKey(), other.PublicKey());

    const std::string challenge = ShareIdentity::NewChallenge();
    const std::string proof = share.Prove(challenge);
    ASSERT_EQ(proof.size(), ShareIdentity::kProofBytes);
    EXPECT_TRUE(ShareIdentity::Verify(share.PublicKey(), challenge, proof));

    std::string flipped = proof;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    const struct {
        const char* what;
        std::string key, challenge, proof;
    } refused[] = {
        {"another challenge's proof", share.PublicKey(), ShareIdentity::NewChallenge(), proof},
        {"another key's proof", share.PublicKey(), challenge, other.Prove(challenge)},
        {"the proof under another key", other.PublicKey(), challenge, proof},
        {"a changed proof", share.PublicKey(), challenge, flipped},
        {"no proof", share.PublicKey(), challenge, ""},
        {"a short key", share.PublicKey().substr(1), challenge, proof},
        {"a short challenge", share.PublicKey(), challenge.substr(1), share.Prove(challenge.substr(1))},
        {"a proof too long", share.PublicKey(), challenge, proof + "x"},
    };
    for (const auto& r : refused) EXPECT_FALSE(ShareIdentity::Verify(r.key, r.challenge, r.proof)) << r.what;
    // Nothing is signed but a challenge of the right length, and nothing without a key.
    EXPECT_TRUE(share.Prove(challenge + "x").empty());
    EXPECT_TRUE(ShareIdentity().Prove(challenge).empty());
    EXPECT_FALSE(ShareIdentity().Valid());
}

// The certificate the host's TLS shows carries the share's own key, and only an Ed25519
// key of a whole certificate is read out of one.
TEST(ShareIdentityTest, TheCertificateCarriesTheSharesKey) {
    const ShareIdentity share = ShareIdentity::Create();
    ASSERT_TRUE(share.Valid());
    const std::string certificate = share.Certificate();
    ASSERT_FALSE(certificate.empty());
    EXPECT_EQ(ShareIdentity::KeyOfCertificate(certificate), share.PublicKey());
    EXPECT_NE(ShareIdentity::Create().Certificate(), certificate);
    std::string flipped = certificate;
    flipped[4] = static_cast<char>(flipped[4] ^ 0x55);
    const struct {
        const char* what;
        std::string der;
    } refused[] = {
        {"nothing", ""},
        {"a cut certificate", certificate.substr(0, certificate.size() / 2)},
        {"trailing bytes", certificate + "x"},
        {"a broken length", flipped},
        {"a public key alone", share.PublicKey()},
        {"text", "-----BEGIN CERTIFICATE-----\n"},
    };
    for (const auto& r : refused) EXPECT_TRUE(ShareIdentity::KeyOfCertificate(r.der).empty()) << r.what;
    EXPECT_TRUE(ShareIdentity().Certificate().empty());
}

TEST(ShareIdentityTest, ChallengesAreFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string challenge = ShareIdentity::NewChallenge();
        EXPECT_EQ(challenge.size(), ShareIdentity::kChallengeBytes);
        seen.insert(challenge);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// A program that made its identity before anything else touched OpenSSL (as the host
// does) and ends while a library's thread still makes a key (a GStreamer pool thread
// after a share's pipeline stopped): OpenSSL must still be there for that thread,
// however late it runs, and the program end cleanly with its status.
TEST(ShareIdentityTest, AThreadStillUsingOpenSslAsTheProgramEndsFindsItThere) {
    qjtest::TempDir dir;
    ASSERT_TRUE(dir.Create("qj-late-openssl"));
    const std::string marker = dir.path() + "/made";
    qjtest::TestProcess program;
    ASSERT_TRUE(program.Start({QJ_LATE_OPENSSL_USER, marker}));
    const int status = program.Wait(60000);
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream file(marker);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "key");
}

}  // namespace

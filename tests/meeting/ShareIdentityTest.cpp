// The share's identity: only the host that made the key can answer a challenge, and an
// answer holds for its own challenge and key alone.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ShareIdentity.h"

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

TEST(ShareIdentityTest, ChallengesAreFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string challenge = ShareIdentity::NewChallenge();
        EXPECT_EQ(challenge.size(), ShareIdentity::kChallengeBytes);
        seen.insert(challenge);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace

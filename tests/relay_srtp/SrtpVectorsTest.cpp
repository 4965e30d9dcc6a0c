// Published known-answer vectors for the building blocks: the AES counter-mode keystream,
// the session key derivation and HMAC-SHA1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AesCounterMode.h"
#include "HmacSha1.h"
#include "SrtpKeyDeriver.h"
#include "SrtpTestPackets.h"

using srtptest::FromHex;

TEST(SrtpVectors, CounterModeKeystreamRunsAcrossTheWholeSegment) {
    const std::vector<uint8_t> key = FromHex("2B7E151628AED2A6ABF7158809CF4F3C");
    const std::vector<uint8_t> counter = FromHex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000");
    AesCounterMode cipher;
    ASSERT_TRUE(cipher.SetKey(key.data()));
    // 65282 blocks: the last ones sit past a carry out of the low 16 counter bits.
    std::vector<uint8_t> keystream(1044512, 0);
    ASSERT_TRUE(cipher.Apply(counter.data(), keystream.data(), keystream.size()));
    EXPECT_EQ(std::vector<uint8_t>(keystream.begin(), keystream.begin() + 48),
              FromHex("E03EAD0935C95E80E166B16DD92B4EB4"
                      "D23513162B02D0F72A43A2FE4A5F97AB"
                      "41E95B3BB0A2E8DD477901E4FCA894C0"));
    EXPECT_EQ(std::vector<uint8_t>(keystream.end() - 48, keystream.end()),
              FromHex("EC8CDF7398607CB0F2D21675EA9EA1E4"
                      "362B7C3C6773516318A077D7FC5073AE"
                      "6A2CC3787889374FBEB4C81B17BA6C44"));

    // Reusing the context with a fresh counter restarts the keystream; an odd length
    // (a packet that ends mid-block) gets exactly its prefix.
    std::vector<uint8_t> again(21, 0);
    ASSERT_TRUE(cipher.Apply(counter.data(), again.data(), again.size()));
    EXPECT_EQ(again, std::vector<uint8_t>(keystream.begin(), keystream.begin() + 21));

    AesCounterMode unkeyed;
    EXPECT_FALSE(unkeyed.Apply(counter.data(), again.data(), again.size()));
}

TEST(SrtpVectors, SessionKeysDeriveFromTheMasterKey) {
    const std::vector<uint8_t> masterKey = FromHex("E1F97A0D3E018BE0D64FA32C06DE4139");
    const std::vector<uint8_t> masterSalt = FromHex("0EC675AD498AFEEBB6960B3AABE6");
    SrtpKeyDeriver deriver;
    uint8_t out[20];
    EXPECT_FALSE(deriver.Derive(SrtpKeyDeriver::kRtpEncryption, out, 16));
    ASSERT_TRUE(deriver.SetMaster(masterKey.data(), masterSalt.data()));

    const struct {
        SrtpKeyDeriver::Label label;
        const char* expected;
    } cases[] = {
        {SrtpKeyDeriver::kRtpEncryption, "C61E7A93744F39EE10734AFE3FF7A087"},
        {SrtpKeyDeriver::kRtpSalt, "30CBBC08863D8C85D49DB34A9AE1"},
        {SrtpKeyDeriver::kRtpAuthentication, "CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> expected = FromHex(c.expected);
        ASSERT_LE(expected.size(), sizeof(out));
        ASSERT_TRUE(deriver.Derive(c.label, out, expected.size()));
        EXPECT_EQ(std::vector<uint8_t>(out, out + expected.size()), expected)
            << "label " << int(c.label);
    }
}

TEST(SrtpVectors, HmacSha1MatchesPublishedDigestsInOneOrTwoParts) {
    const struct {
        std::vector<uint8_t> key;
        std::string data;
        const char* digest;
    } cases[] = {
        {std::vector<uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {FromHex("4a656665"), "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        // A key longer than the hash block is hashed first.
        {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const auto& c : cases) {
        HmacSha1 mac;
        ASSERT_TRUE(mac.SetKey(c.key.data(), c.key.size()));
        const auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
        const std::vector<uint8_t> expected = FromHex(c.digest);
        uint8_t digest[HmacSha1::kDigestLength];
        // Twice in a row: the saved inner/outer states must not be consumed by a run.
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(mac.Compute(data, c.data.size(), nullptr, 0, digest));
            EXPECT_EQ(std::vector<uint8_t>(digest, digest + 20), expected) << c.data;
        }
        const size_t split = c.data.size() / 3;
        ASSERT_TRUE(mac.Compute(data, split, data + split, c.data.size() - split, digest));
        EXPECT_EQ(std::vector<uint8_t>(digest, digest + 20), expected) << c.data << " split";
    }
}

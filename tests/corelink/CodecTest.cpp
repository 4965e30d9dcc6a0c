/*
 * Tests the codec reached through CD: Base64 against known vectors, round trips and bad input,
 * encryption with a fresh nonce per call and detection of damage, a SHA-256 hex digest, and use
 * from many threads. Each test runs on its own bridge from BridgeTest, so CD is set before any
 * test body.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "BridgeTestEnv.h"

namespace {

class CodecTest : public BridgeTest {
protected:
    bg::Codec* codec() { return CD->codec; }
};

TEST_F(CodecTest, Base64MatchesRfc4648Vectors) {
    // Lengths zero to six cover each padding case, and the last vector's high bytes bring out the
    // '+' and '/' characters of the standard alphabet.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xfe", 3), "+//+"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(codec()->Base64Encode(v.first), v.second);
        EXPECT_EQ(codec()->Base64Decode(v.second), v.first);
    }
}

TEST_F(CodecTest, Base64RoundTripsEveryByteAndLength) {
    std::string bytes;
    // Checks each prefix up to 770 bytes: i * 7 + 3 wraps to a char, and since 7 is odd, every 256
    // steps visit every byte value, while the lengths pass through each remainder modulo 3.
    for (int i = 0; i < 256 * 3 + 2; ++i) {
        bytes.push_back(static_cast<char>(i * 7 + 3));
        std::string decoded;
        ASSERT_TRUE(codec()->Base64Decode(codec()->Base64Encode(bytes), &decoded)) << i;
        ASSERT_EQ(decoded, bytes) << i;
    }
}

TEST_F(CodecTest, Base64RejectsWhatIsNotBase64) {
    // A stray character, lengths that cannot form whole groups, short or excess padding, data
    // after padding, a control byte and the URL-safe alphabet.
    const char* bad[] = {"Zm9v!", "Z", "Zm9vY", "Zg=", "Zg===", "Zg==Zg==", "Zm\x01v", "-_-_"};
    for (const char* text : bad) {
        std::string out = "untouched";
        EXPECT_FALSE(codec()->Base64Decode(text, &out)) << text;
        EXPECT_EQ(codec()->Base64Decode(text), "") << text;
    }
    // Line breaks inside (as some encoders write them) are skipped; padding may be left off.
    EXPECT_EQ(codec()->Base64Decode("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(codec()->Base64Decode("Zg"), "f");
}

TEST_F(CodecTest, EncryptRoundTripsAndVariesPerCall) {
    const std::string key = "0123456789abcdef";
    // The explicit length 6 keeps the leading zero byte inside the string.
    const std::string texts[] = {"", "a", "password with spaces", std::string("\0bin\xff\x80", 6),
                                 std::string(100000, 'z')};
    for (const std::string& text : texts) {
        std::string sealed = codec()->Encrypt(text, key);
        ASSERT_FALSE(sealed.empty());
        std::string opened;
        EXPECT_TRUE(codec()->Decrypt(sealed, key, &opened));
        EXPECT_EQ(opened, text);
        // A fresh nonce per call: the same text never gives the same output.
        EXPECT_NE(codec()->Encrypt(text, key), sealed);
    }
}

TEST_F(CodecTest, DecryptDetectsWrongKeyAndDamage) {
    const std::string key = "0123456789abcdef";
    const std::string sealed = codec()->Encrypt("secret value", key);
    std::string raw;
    ASSERT_TRUE(codec()->Base64Decode(sealed, &raw));

    std::vector<std::pair<std::string, std::string>> cases;  // (cipher text, key)
    cases.push_back({sealed, "0123456789abcdeF"});
    cases.push_back({sealed, "short"});
    // One low bit is flipped at the start, at offset 12, in the middle and at the last byte, so a
    // change in any region must be caught.
    for (size_t at : {size_t(0), size_t(12), raw.size() / 2, raw.size() - 1}) {  // nonce, body, tag
        std::string flipped = raw;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        cases.push_back({codec()->Base64Encode(flipped), key});
    }
    // Dropping the last byte, or keeping only ten, gives sealed data too short to open.
    cases.push_back({codec()->Base64Encode(raw.substr(0, raw.size() - 1)), key});
    cases.push_back({codec()->Base64Encode(raw.substr(0, 10)), key});
    cases.push_back({"not base64 at all!", key});
    cases.push_back({"", key});

    for (size_t i = 0; i < cases.size(); ++i) {
        std::string out = "untouched";
        EXPECT_FALSE(codec()->Decrypt(cases[i].first, cases[i].second, &out)) << i;
        // A failed decrypt must clear the output, not leave what it held before.
        EXPECT_TRUE(out.empty()) << i;
        EXPECT_EQ(codec()->Decrypt(cases[i].first, cases[i].second), "") << i;
    }
    EXPECT_EQ(codec()->Encrypt("x", "too short key"), "");
}

TEST_F(CodecTest, DigestIsSha256Hex) {
    EXPECT_EQ(codec()->Digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(codec()->Digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_NE(codec()->Digest("abd"), codec()->Digest("abc"));
}

TEST_F(CodecTest, ServesManyThreadsAtOnce) {
    const std::string key = "fedcba9876543210";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Eight threads each do 200 round trips on distinct text; the atomic counter gathers failures,
    // and joining first makes the count final.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                std::string text = "thread " + std::to_string(t) + " item " + std::to_string(i);
                if (CD->codec->Decrypt(CD->codec->Encrypt(text, key), key) != text ||
                    CD->codec->Base64Decode(CD->codec->Base64Encode(text)) != text)
                    failures++;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace

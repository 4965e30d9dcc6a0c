#include "corenet.h"

#include <gtest/gtest.h>

namespace {

struct Md5Case {
    const char* input;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5, plus bytes outside ASCII and a NUL.
const Md5Case kCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Test, KnownVectors)
{
    for (const auto& c : kCases)
        EXPECT_EQ(qj_crypt::MD5::md5Data(c.input), c.digest) << "input \"" << c.input << "\"";
}

TEST(Md5Test, DigestsEveryByteIncludingNulAndUtf8)
{
    // A password field may hold any bytes; a digest of the C string would stop at the NUL.
    EXPECT_NE(qj_crypt::MD5::md5Data(std::string("a\0b", 3)), qj_crypt::MD5::md5Data("a"));
    EXPECT_EQ(qj_crypt::MD5::md5Data(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
    EXPECT_EQ(qj_crypt::MD5::md5Data("\xe5\xaf\x86\xe7\xa0\x81"), "a8105204604a0b11e916f3879aae3b0b");
}

} // namespace

// Base64 and the SDP envelope: byte-exact writing, lenient reading, refusals.
#include "Base64.h"
#include "utils/SdpEnvelope.h"

#include <gtest/gtest.h>

using qjrtc::SdpEnvelope;
using qjrtc::SessionDescription;

namespace {

struct B64Case {
    std::string plain;
    std::string encoded;
};

class Base64Vectors : public ::testing::TestWithParam<B64Case> {};

// Checks both directions on each vector, so a wrong alphabet or padding rule fails in Encode and
// in DecodeStrict alike.
TEST_P(Base64Vectors, EncodesAndDecodes) {
    EXPECT_EQ(Base64::Encode(GetParam().plain), GetParam().encoded);
    std::string back;
    ASSERT_TRUE(Base64::DecodeStrict(GetParam().encoded, &back));
    EXPECT_EQ(back, GetParam().plain);
}

// Inputs of length 0 to 6 cover every remainder of 0, 1 and 2 bytes with its padding; the last
// case is built with an explicit length of 3 so its zero byte is kept, and its text uses both '+'
// and '/'.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors,
                         ::testing::Values(B64Case{"", ""}, B64Case{"f", "Zg=="}, B64Case{"fo", "Zm8="},
                                           B64Case{"foo", "Zm9v"}, B64Case{"foob", "Zm9vYg=="},
                                           B64Case{"fooba", "Zm9vYmE="}, B64Case{"foobar", "Zm9vYmFy"},
                                           B64Case{std::string("\xfb\xff\x00", 3), "+/8A"}));

TEST(Base64, DecodeSkipsLineBreaksAndRefusesEverythingElse) {
    std::string out = "untouched";
    // CR and LF between groups are skipped, so this decodes as the two groups joined.
    EXPECT_TRUE(Base64::DecodeStrict("Zm9v\r\nYmFy\n", &out));
    EXPECT_EQ(out, "foobar");
    // Refused: lengths that are not a multiple of four, a space, too much padding, padding before
    // more data, the URL-safe '-' and '_', and a leading '='.
    const char* bad[] = {"Zm9", "Zm9vY", "Zm 9v", "Zm9v====", "Z===", "Zg==Zg==", "Zm9-", "Zm9_", "=Zm9"};
    for (const char* text : bad) {
        // Reset before each try, so the next check proves that a refused input leaves the output
        // as it was.
        out = "untouched";
        EXPECT_FALSE(Base64::DecodeStrict(text, &out)) << text;
        EXPECT_EQ(out, "untouched") << text;
    }
}

TEST(SdpEnvelope, EncodeWritesTypeFirstWithCrLfEscaped) {
    std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\n";
    std::string json;
    // Encode returns Base64, so the JSON is read back through DecodeStrict and compared byte for
    // byte.
    ASSERT_TRUE(Base64::DecodeStrict(SdpEnvelope::Encode({"offer", sdp}), &json));
    EXPECT_EQ(json, "{\"type\":\"offer\",\"sdp\":\"v=0\\r\\no=- 1 2 IN IP4 127.0.0.1\\r\\ns=-\\r\\n\"}");
}

TEST(SdpEnvelope, RoundTripsAwkwardText) {
    // Empty text, quotes, backslashes, tabs, control bytes, non-ASCII bytes and a text over 20000
    // bytes must all come back unchanged for both types.
    const std::string texts[] = {"", "v=0\r\n", "quote \" backslash \\ tab \t", "ctl \x01\x1f end",
                                 "utf-8 \xe4\xbd\xa0\xe5\xa5\xbd", std::string(20000, 'a') + "\r\n"};
    for (const std::string& sdp : texts) {
        for (const char* type : {"offer", "answer"}) {
            SessionDescription back;
            std::string err;
            ASSERT_TRUE(SdpEnvelope::Decode(SdpEnvelope::Encode({type, sdp}), &back, &err)) << err;
            EXPECT_EQ(back.type, type);
            EXPECT_EQ(back.sdp, sdp);
        }
    }
}

struct DecodeCase {
    const char* name;
    std::string json;  // Base64-wrapped before decoding
    bool ok;
    std::string type;
    std::string sdp;
};

class EnvelopeDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(EnvelopeDecode, ReadsLenientlyAndRefusesWrongKinds) {
    const DecodeCase& c = GetParam();
    SessionDescription desc;
    std::string err;
    // Each case is plain JSON wrapped here, so the cases exercise the JSON reading rather than the
    // Base64 layer.
    bool ok = SdpEnvelope::Decode(Base64::Encode(c.json), &desc, &err);
    ASSERT_EQ(ok, c.ok) << err;
    if (ok) {
        EXPECT_EQ(desc.type, c.type);
        EXPECT_EQ(desc.sdp, c.sdp);
    } else {
        // A refusal must also fill err.
        EXPECT_FALSE(err.empty());
    }
}

// Member order, white space, a trailing line break and unknown members are tolerated; the type is
// matched regardless of case and stored lower-cased, and a missing type stays empty. An unknown
// type, a wrong-kind member, a non-object, non-JSON or truncated text is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeDecode,
    ::testing::Values(
        DecodeCase{"HostOrderWithLineBreak", "{\"sdp\":\"v=0\\r\\n\",\"type\":\"answer\"}\n", true, "answer", "v=0\r\n"},
        DecodeCase{"WhiteSpaceAround", "  \n{ \"type\" : \"answer\" , \"sdp\" : \"x\" }\r\n", true, "answer", "x"},
        DecodeCase{"OtherMembersIgnored", "{\"extra\":[1,2],\"type\":\"offer\",\"sdp\":\"s\",\"n\":null}", true,
                   "offer", "s"},
        DecodeCase{"TypeWithoutRegardToCase", "{\"type\":\"PrAnswer\",\"sdp\":\"s\"}", true, "pranswer", "s"},
        DecodeCase{"Rollback", "{\"type\":\"rollback\",\"sdp\":\"\"}", true, "rollback", ""},
        DecodeCase{"MissingTypeLeavesItUnset", "{\"sdp\":\"s\"}", true, "", "s"},
        DecodeCase{"UnknownType", "{\"type\":\"bogus\",\"sdp\":\"s\"}", false, "", ""},
        DecodeCase{"TypeNotString", "{\"type\":1,\"sdp\":\"s\"}", false, "", ""},
        DecodeCase{"SdpNotString", "{\"type\":\"answer\",\"sdp\":5}", false, "", ""},
        DecodeCase{"NotAnObject", "[\"answer\"]", false, "", ""},
        DecodeCase{"NotJson", "answer v=0", false, "", ""},
        DecodeCase{"Truncated", "{\"type\":\"answer\",\"sdp\":\"v=", false, "", ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(SdpEnvelope, RefusesTextThatIsNotBase64) {
    SessionDescription desc;
    std::string err;
    // Plain JSON is not valid Base64 input, and empty text is refused although Encode of an empty
    // string gives it.
    EXPECT_FALSE(SdpEnvelope::Decode("{\"type\":\"answer\"}", &desc, &err));
    EXPECT_FALSE(SdpEnvelope::Decode("", &desc, &err));
}

}  // namespace

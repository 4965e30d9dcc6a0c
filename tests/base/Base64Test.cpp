// The two readings of Base64 differ only where their documents say: what one accepts
// and the other refuses, and what both refuse.
#include "Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Reading {
    const char* text;
    bool strict;   // DecodeStrict takes it
    bool lenient;  // DecodeLenient takes it
    const char* plain;
};

const Reading kReadings[] = {
    {"Zm9vYmFy", true, true, "foobar"},
    {"Zm9v\r\nYmFy\n", true, true, "foobar"},
    {"Zm8=", true, true, "fo"},
    {"Zm8", false, true, "fo"},            // padding left off
    {"Zm9v YmFy", false, true, "foobar"},  // a blank between groups
    {"\tZg==", false, true, "f"},
    {"", true, true, ""},
    {"Zm9v!mFy", false, false, ""},  // a foreign character
    {"Zg==Zg==", false, false, ""},  // data after padding
    {"Zm9vY", false, false, ""},     // a lone digit in the last group
    {"Zg=", false, false, ""},       // padding that does not complete its group
    {"Zg===", false, false, ""},
    {"=Zg=", false, false, ""},
};

TEST(Base64, StrictAndLenientReadingsAcceptAndRefuseAsDocumented) {
    for (const Reading& r : kReadings) {
        std::string strict = "untouched";
        std::string lenient = "untouched";
        EXPECT_EQ(Base64::DecodeStrict(r.text, &strict), r.strict) << r.text;
        EXPECT_EQ(Base64::DecodeLenient(r.text, &lenient), r.lenient) << r.text;
        EXPECT_EQ(strict, r.strict ? r.plain : "untouched") << r.text;
        EXPECT_EQ(lenient, r.lenient ? r.plain : "untouched") << r.text;
        EXPECT_EQ(Base64::DecodeLenient(r.text), r.lenient ? r.plain : "") << r.text;
    }
}

TEST(Base64, EveryLengthAndByteRoundTripsThroughBothReadings) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        const std::string encoded = Base64::Encode(bytes);
        ASSERT_EQ(encoded.size(), (bytes.size() + 2) / 3 * 4);
        std::string strict, lenient;
        ASSERT_TRUE(Base64::DecodeStrict(encoded, &strict)) << i;
        ASSERT_TRUE(Base64::DecodeLenient(encoded, &lenient)) << i;
        ASSERT_EQ(strict, bytes);
        ASSERT_EQ(lenient, bytes);
        bytes.push_back(static_cast<char>((i * 37 + 11) & 0xff));
    }
}

}  // namespace

// Viewer names come from the network: whatever bytes they hold, what reaches the lists
// is valid UTF-8 without control or direction-changing characters and of sane length.
#include <gtest/gtest.h>

#include <string>

#include "ViewerNameFilter.h"

namespace {

// One table row: the label is printed only when the case fails, raw is the byte string given to
// Clean, and expected is the exact bytes it must return.
struct NameCase {
    const char* label;
    std::string raw;
    std::string expected;
};

class ViewerNameFilterCases : public ::testing::TestWithParam<NameCase> {};

TEST_P(ViewerNameFilterCases, CleansToExpected) {
    EXPECT_EQ(ViewerNameFilter::Clean(GetParam().raw), GetParam().expected) << GetParam().label;
}

// The cases below expect one copy of this sequence for each byte of a malformed sequence: one for
// a lone continuation byte, two for the overlong C0 AF, three for the surrogate, four for a code
// point beyond U+10FFFF.
const std::string kReplacement = "\xEF\xBF\xBD";

// The labels hold blanks, which gtest test names may not contain, so each case is named by its
// index and the label reaches the output through the failure message instead.
INSTANTIATE_TEST_SUITE_P(
    Names, ViewerNameFilterCases,
    ::testing::Values(
        NameCase{"plain", "Tom", "Tom"},
        NameCase{"chinese", "张三", "张三"},
        NameCase{"emoji four bytes", "A\xF0\x9F\x98\x80", "A\xF0\x9F\x98\x80"},
        NameCase{"inner blanks kept, ends trimmed", "  Li  Lei \t", "Li  Lei"},
        NameCase{"newline a blank, escape removed", "Tom\n\x1b[31mRed", "Tom [31mRed"},
        NameCase{"nul inside", std::string("ab\0cd", 5), "abcd"},
        NameCase{"delete and C1 control", "a\x7F" "b\xC2\x85" "c", "abc"},
        NameCase{"bidi override removed", "evil\xE2\x80\xAEgpj.exe", "evilgpj.exe"},
        NameCase{"line separator a blank", "a\xE2\x80\xA8" "b", "a b"},
        NameCase{"lone continuation byte", "a\x80" "b", "a" + kReplacement + "b"},
        NameCase{"bad lead byte", "\xFF\xFE" "Bob", kReplacement + kReplacement + "Bob"},
        NameCase{"overlong slash", "a\xC0\xAF", "a" + kReplacement + kReplacement},
        NameCase{"surrogate", "x\xED\xA0\x80", "x" + kReplacement + kReplacement + kReplacement},
        NameCase{"beyond U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        NameCase{"truncated sequence at end", "ok\xE5\xBC", "ok" + kReplacement + kReplacement},
        NameCase{"only controls", "\x01\x02\r\n", ""},
        NameCase{"only blanks", " \xE3\x80\x80 ", ""},
        NameCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return "case" + std::to_string(info.index); });

TEST(ViewerNameFilter, LongNamesAreCutAtCharactersNotBytes) {
    std::string longAscii(5000, 'a');
    EXPECT_EQ(ViewerNameFilter::Clean(longAscii), std::string(ViewerNameFilter::kMaxCharacters, 'a'));

    std::string longChinese;
    // Each character here is three bytes, so a cut made by bytes would give a different string
    // than expected.
    for (int i = 0; i < 200; ++i) longChinese += "课";
    std::string expected;
    for (int i = 0; i < ViewerNameFilter::kMaxCharacters; ++i) expected += "课";
    EXPECT_EQ(ViewerNameFilter::Clean(longChinese), expected);

    // A cut that lands behind a blank does not leave a trailing blank.
    std::string spaced = std::string(ViewerNameFilter::kMaxCharacters - 1, 'b') + " tail";
    // Cutting at kMaxCharacters keeps kMaxCharacters-1 'b's plus the blank; trimming then removes
    // that blank and drops the "tail" entirely.
    EXPECT_EQ(ViewerNameFilter::Clean(spaced), std::string(ViewerNameFilter::kMaxCharacters - 1, 'b'));
}

}  // namespace

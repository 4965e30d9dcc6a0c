// The naming rules of files the programs write: names fitted to a folder's 255 bytes on
// a character boundary with their extension kept, and the numbered names of a taken one.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "FileNames.h"

namespace {

// 3 bytes in UTF-8.
const std::string kHan = "\xE6\x96\x87";

// Concatenates piece times times; a zero or negative count gives an empty string.
std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// Checks only the byte layout of UTF-8: each lead byte must be followed by as many continuation
// bytes as it announces, and the last character must not be cut short.
bool IsWholeUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // Bytes below 0x80 stand alone, and 0xC0, 0xE0 and 0xF0 and up start sequences of 2, 3 and
        // 4 bytes. A continuation byte (0x80 to 0xBF) in lead position gets length 0, so the text
        // is rejected.
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > text.size()) return false;
        // Every byte after the lead must have the top bits 10, that is, (byte & 0xC0) == 0x80.
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// One row of the table: what names the case in test output, and expected is what Numbered must
// return for name with number.
struct NameCase {
    const char* what;
    std::string name;
    unsigned number;
    std::string expected;
};

class FileNameRules : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameRules, KeepStemAndExtensionWithin255Bytes) {
    const NameCase& c = GetParam();
    // Number 0 asks only for fitting, with no "(n)" added, as the "short" and "long" rows show.
    const std::string got = FileNames::Numbered(c.name, c.number);
    EXPECT_EQ(c.expected, got);
    // Besides matching expected, every result is checked on its own against the byte limit and for
    // a whole last character.
    EXPECT_LE(got.size(), FileNames::kMaxNameBytes);
    EXPECT_TRUE(IsWholeUtf8(got)) << "cut inside a character";
}

// 86 Chinese characters are 258 bytes: one too many with any extension.
const std::string k86Han = Repeat(kHan, 86);
// The most characters of 3 bytes that fit beside ".pdf" (4 bytes): 83 (249 bytes; 84 would be 256).
const std::string k83Han = Repeat(kHan, 83);

// Worked limits: 250 'z' plus ".tar.gz" (7) is 257 bytes, so 248 'z' remain. 251 'a' plus "(12)"
// and ".pdf" (8) is 259, so 247 remain. 100 three-byte characters plus "(3)" leave 252 bytes,
// which hold 84 characters. 70 four-byte characters beside ".txt" leave 251 bytes, which hold 62
// characters (248).
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameRules,
    ::testing::Values(
        NameCase{"short", "report.pdf", 0, "report.pdf"},
        NameCase{"taken", "report.pdf", 1, "report(1).pdf"},
        NameCase{"taken twice", "report.pdf", 2, "report(2).pdf"},
        NameCase{"several dots keep the whole stem", "report.v2.final.pdf", 1, "report.v2.final(1).pdf"},
        NameCase{"tar archive", "archive.tar.gz", 1, "archive(1).tar.gz"},
        NameCase{"tar archive in capitals", "ARCHIVE.TAR.XZ", 1, "ARCHIVE(1).TAR.XZ"},
        NameCase{"long tar archive", std::string(250, 'z') + ".tar.gz", 0, std::string(248, 'z') + ".tar.gz"},
        NameCase{"a tar archive's name of only its extension", ".tar.gz", 1, ".tar(1).gz"},
        NameCase{"tar only as the last extension", "a.tar", 1, "a(1).tar"},
        NameCase{"long with an extension", std::string(300, 'x') + ".pdf", 0, std::string(251, 'x') + ".pdf"},
        NameCase{"no extension", "notes", 1, "notes(1)"},
        NameCase{"leading dot only", ".profile", 1, ".profile(1)"},
        NameCase{"trailing dot", "a.b.", 1, "a.b(1)."},
        NameCase{"chinese", kHan + kHan + ".docx", 1, kHan + kHan + "(1).docx"},
        NameCase{"86 Chinese characters", k86Han + ".pdf", 0, k83Han + ".pdf"},
        NameCase{"86 Chinese characters, taken", k86Han + ".pdf", 1, Repeat(kHan, 82) + "(1).pdf"},
        NameCase{"255 bytes exactly", std::string(251, 'a') + ".pdf", 0, std::string(251, 'a') + ".pdf"},
        NameCase{"255 bytes, taken", std::string(251, 'a') + ".pdf", 12, std::string(247, 'a') + "(12).pdf"},
        NameCase{"long, no extension", std::string(300, 'a'), 0, std::string(255, 'a')},
        NameCase{"long Chinese, no extension", Repeat(kHan, 100), 3, Repeat(kHan, 84) + "(3)"},
        NameCase{"an extension too long to be one is cut with the stem", "a." + std::string(300, 'x'), 0,
                 "a." + std::string(253, 'x')},
        NameCase{"four-byte characters", Repeat("\xF0\x9F\x98\x80", 70) + ".txt", 0,
                 Repeat("\xF0\x9F\x98\x80", 62) + ".txt"}),
    [](const ::testing::TestParamInfo<NameCase>& info) {
        std::string name;
        // Test names may hold only letters, digits and underscores, so every other character of
        // what becomes '_'.
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// The tar pair ".tar.gz" is taken as a single extension, but ".tar.xz" only in the table rows, and
// a name starting with a dot and holding no other dot has no extension.
TEST(FileNameSplit, ExtensionIsAfterTheLastDot) {
    EXPECT_EQ(".gz", FileNames::Split("a.b.gz").extension);
    EXPECT_EQ("a.b", FileNames::Split("a.b.gz").stem);
    EXPECT_EQ(".tar.gz", FileNames::Split("a.tar.gz").extension);
    EXPECT_EQ("a", FileNames::Split("a.tar.gz").stem);
    EXPECT_EQ("", FileNames::Split(".bashrc").extension);
    EXPECT_EQ("", FileNames::Split("README").extension);
    // A name already within the limit comes back from Fit unchanged.
    EXPECT_EQ(FileNames::Fit("x.mp4"), "x.mp4");
}

// What the census's table (its awkward question texts) does not reach: bytes that are
// not UTF-8 and the shortest cuts.
TEST(PortableName, BytesThatAreNotUtf8GoAndShortCutsStayMarked) {
    // A stray continuation byte, a cut sequence, an overlong '/', an encoded surrogate.
    EXPECT_EQ(FileNames::Portable("a\x80"
                                  "b\xE6\x96"
                                  "c\xC0\xAF"
                                  "d\xED\xA0\x80"
                                  "e"),
              "abcde");
    // A four-byte sequence cut after three bytes must be dropped whole, leaving valid text before
    // the character that follows.
    EXPECT_TRUE(IsWholeUtf8(FileNames::Portable(std::string("\xF0\x9F\x98", 3) + kHan)));
    // In these cases the second argument counts characters. When the text is longer, one place
    // goes to the three-byte end mark, so a limit of 1 leaves the mark alone.
    EXPECT_EQ(FileNames::Portable("abc", 1), "\xE2\x80\xA6");
    EXPECT_EQ(FileNames::Portable("abc", 0), "");
    EXPECT_EQ(FileNames::Portable("abc", 3), "abc");
    // Four characters against a limit of 3: two characters are kept and the third place holds the
    // mark.
    EXPECT_EQ(FileNames::Portable(kHan + kHan + kHan + kHan, 3), kHan + kHan + "\xE2\x80\xA6");
}

}  // namespace

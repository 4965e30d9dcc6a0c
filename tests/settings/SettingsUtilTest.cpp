/*
 * Tests the typed settings helpers against a real settings store created inside a temporary
 * folder, checking both what each helper returns and the raw text it leaves in the store. For each
 * test the fixture creates the folder, points XDG_CONFIG_HOME at it and initialises the bridge;
 * TearDown undoes both. Stored reads the text back directly, so each test can see exactly what a
 * getter or setter wrote. Getters given writeBack store their default only for a missing key,
 * setters write fixed text forms such as "1"/"0" for booleans and "x,y,w,h" for rectangles, and a
 * null store or key gives defaults and failure.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QRect>
#include <QString>
#include <string>

#include "SettingsUtil.h"
#include "TempDir.h"
#include "corelink.h"

namespace {

class SettingsUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Create("settings-util"));
        // This is set before InitBridge, so the store it opens lies inside this test's fresh
        // folder and every test begins with no keys.
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
        char name[] = "SettingsUtilTest";
        char* argv[] = {name, nullptr};
        bg::InitBridge(1, argv);
        s_ = CD->settings;
    }
    void TearDown() override {
        // The bridge is ended before the folder it was pointed at is removed.
        bg::UninitBridge();
        ASSERT_TRUE(dir_.Remove());
    }
    // Returns the raw stored text, or the marker "<absent>" when the key is missing, so a missing
    // key and an empty stored text compare differently; found, when given, receives the lookup
    // result.
    std::string Stored(const char* key, bool* found = nullptr) {
        bool f = false;
        std::string text = s_->GetText(key, &f);
        if (found)
            *found = f;
        return f ? text : "<absent>";
    }

    qjtest::TempDir dir_;
    bg::Settings* s_ = nullptr;
};

// A missing key with writeBack stores the default in its text form.
TEST_F(SettingsUtilTest, WriteBackStoresDefaultsAsText) {
    EXPECT_EQ(SettingsGetInt(s_, "Video.Bitrate", 2000000, true), 2000000);
    EXPECT_EQ(SettingsGetBool(s_, "Video.CaptureCursor", true, true), true);
    EXPECT_EQ(SettingsGetBool(s_, "Video.OpenGL", false, true), false);
    EXPECT_EQ(SettingsGetRect(s_, "SelectRect", QRect(100, 100, 400, 300), true), QRect(100, 100, 400, 300));
    EXPECT_EQ(SettingsGetString(s_, "meeting.user.name", QStringLiteral("张三"), true), QStringLiteral("张三"));
    EXPECT_EQ(SettingsGetInt(s_, "Audio.Source", -3, true), -3);

    EXPECT_EQ(Stored("Video.Bitrate"), "2000000");
    EXPECT_EQ(Stored("Video.CaptureCursor"), "1");
    EXPECT_EQ(Stored("Video.OpenGL"), "0");
    EXPECT_EQ(Stored("SelectRect"), "100,100,400,300");
    EXPECT_EQ(Stored("meeting.user.name"), "\xe5\xbc\xa0\xe4\xb8\x89");
    EXPECT_EQ(Stored("Audio.Source"), "-3");
}

// With writeBack false each getter returns its default and leaves its key missing;
// SettingsGetStringOr takes no writeBack flag and leaves its key absent too.
TEST_F(SettingsUtilTest, WithoutWriteBackNothingIsStored) {
    EXPECT_EQ(SettingsGetInt(s_, "a", 7, false), 7);
    EXPECT_TRUE(SettingsGetBool(s_, "b", true, false));
    EXPECT_EQ(SettingsGetStringOr(s_, "c", "dflt"), "dflt");
    EXPECT_EQ(SettingsGetRect(s_, "d", QRect(1, 2, 3, 4), false), QRect(1, 2, 3, 4));
    for (const char* key : {"a", "b", "c", "d"}) {
        // found starts true, so the check fails unless Stored actually clears it.
        bool found = true;
        Stored(key, &found);
        EXPECT_FALSE(found) << key;
    }
}

// One stored text and what each typed getter returns for it, given the defaults noted beside the
// fields.
struct ReadCase {
    const char* stored;
    int asInt;      // default 11
    bool asBool;    // default true
    QRect asRect;   // default (9,9,9,9)
};

class SettingsUtilReadTest : public SettingsUtilTest, public ::testing::WithParamInterface<ReadCase> {};

// Stored texts read back through each typed getter; texts that do not parse
// as the type give the default.
TEST_P(SettingsUtilReadTest, TextsReadAsTheirTypes) {
    const ReadCase& c = GetParam();
    ASSERT_TRUE(SettingsSetText(s_, "k", c.stored));
    // writeBack is true in every getter here, but the key exists, so the final check requires the
    // original text to be untouched.
    EXPECT_EQ(SettingsGetInt(s_, "k", 11, true), c.asInt);
    EXPECT_EQ(SettingsGetBool(s_, "k", true, true), c.asBool);
    EXPECT_EQ(SettingsGetRect(s_, "k", QRect(9, 9, 9, 9), true), c.asRect);
    EXPECT_EQ(Stored("k"), c.stored);  // a found key is never rewritten
}

// In these cases non-numeric text and the out-of-range 99999999999 give the int default 11, text
// that begins with a number reads as that number ("100,100,400,300" gives 100), only "0" reads as
// false while "true" and "false" keep the bool default, and a rectangle needs four numbers, where
// ";", "x" and a space separate them as a comma does, while three numbers or an empty field keep
// (9,9,9,9).
INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsUtilReadTest,
    ::testing::Values(ReadCase{"-5", -5, true, QRect(9, 9, 9, 9)},
                      ReadCase{"0", 0, false, QRect(9, 9, 9, 9)},
                      ReadCase{"1", 1, true, QRect(9, 9, 9, 9)},
                      ReadCase{"2000000", 2000000, true, QRect(9, 9, 9, 9)},
                      ReadCase{"true", 11, true, QRect(9, 9, 9, 9)},
                      ReadCase{"false", 11, true, QRect(9, 9, 9, 9)},
                      ReadCase{"", 11, true, QRect(9, 9, 9, 9)},
                      ReadCase{"abc", 11, true, QRect(9, 9, 9, 9)},
                      ReadCase{"99999999999", 11, true, QRect(9, 9, 9, 9)},
                      ReadCase{"100,100,400,300", 100, true, QRect(100, 100, 400, 300)},
                      ReadCase{"-10;20x30 40", -10, true, QRect(-10, 20, 30, 40)},
                      ReadCase{"1,2,3", 1, true, QRect(9, 9, 9, 9)},
                      ReadCase{"1,,2,3,4", 1, true, QRect(9, 9, 9, 9)}));

// Each value is written and read back unchanged, the null QString last; the final check relies on
// that last write leaving an empty stored text.
TEST_F(SettingsUtilTest, StringsKeepSpacesLineBreaksAndNonAscii) {
    const QString values[] = {QStringLiteral("two words"), QStringLiteral("line\nbreak\r\n"),
                              QStringLiteral("  padded  "), QStringLiteral("共享 屏幕 ✓"), QString()};
    for (const QString& v : values) {
        ASSERT_TRUE(SettingsSetString(s_, "s", v));
        EXPECT_EQ(SettingsGetString(s_, "s", "dflt", false), v);
    }
    // An empty stored text is a found value, not a missing one.
    EXPECT_EQ(SettingsGetStringOr(s_, "s", "dflt"), QString(""));
}

// Every setter runs while the array is initialised, before the loop checks any text; a nullptr
// text skips the generic comparison for that entry.
TEST_F(SettingsUtilTest, SettersWriteTheTextForms) {
    struct {
        bool ok;
        const char* key;
        const char* text;
    } cases[] = {
        {SettingsSetInt(s_, "i", -42), "i", "-42"},
        {SettingsSetBool(s_, "t", true), "t", "1"},
        {SettingsSetBool(s_, "f", false), "f", "0"},
        {SettingsSetRect(s_, "r", QRect(-1, 2, 30, 40)), "r", "-1,2,30,40"},
        {SettingsSetStdString(s_, "std", std::string("raw\0bytes", 9)), "std", nullptr},
        {SettingsSetText(s_, "null", nullptr), "null", ""},
        {SettingsSetText(s_, "plain", "C:/path with space"), "plain", "C:/path with space"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.ok) << c.key;
        if (c.text) {
            EXPECT_EQ(Stored(c.key), c.text) << c.key;
        }
    }
    // The nine-byte length keeps the embedded zero byte in both the written and the expected
    // value; a C-string comparison would stop at "raw".
    EXPECT_EQ(Stored("std"), std::string("raw\0bytes", 9));
}

// A null store gives back each default even with writeBack, and a setter given a null store or a
// null key returns false.
TEST_F(SettingsUtilTest, NoStoreMeansDefaultsAndFailure) {
    EXPECT_EQ(SettingsGetInt(nullptr, "k", 3, true), 3);
    EXPECT_EQ(SettingsGetRect(nullptr, "k", QRect(1, 1, 1, 1), true), QRect(1, 1, 1, 1));
    EXPECT_FALSE(SettingsSetInt(nullptr, "k", 1));
    EXPECT_FALSE(SettingsSetText(s_, nullptr, "x"));
}

}  // namespace

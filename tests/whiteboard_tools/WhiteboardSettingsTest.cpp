#include <gtest/gtest.h>

#include <string>

#include "WhiteboardBridgeTest.h"
#include "WhiteboardSettings.h"
#include "corelink.h"

namespace {

class WhiteboardSettingsTest : public WhiteboardBridgeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Create("wb-settings"));
        UseDirAsConfig();
        ASSERT_TRUE(StartBridge());
    }
};

TEST_F(WhiteboardSettingsTest, IntsParseLikeAStreamRead) {
    struct Case {
        const char* stored;
        int expected;
    };
    const Case cases[] = {{"3", 3}, {"-12", -12}, {"  7", 7}, {"+4", 4}, {"12px", 12}, {"2 3", 2},
                          {"abc", 9}, {"", 9}, {"99999999999", 9}};
    for (const Case& c : cases) {
        CD->settings->SetText("pen_width", c.stored);
        EXPECT_EQ(SettingsGetInt("pen_width", 9, true), c.expected) << "stored '" << c.stored << "'";
        EXPECT_EQ(Stored("pen_width"), c.stored) << "a present key is never rewritten";
    }
}

TEST_F(WhiteboardSettingsTest, MissingKeysGiveTheDefaultAndStoreItOnlyWithWriteBack) {
    EXPECT_EQ(SettingsGetInt("font_size", 1, false), 1);
    EXPECT_EQ(Stored("font_size"), "<absent>");
    EXPECT_EQ(SettingsGetInt("font_size", -1, true), -1);
    EXPECT_EQ(Stored("font_size"), "-1");

    EXPECT_EQ(SettingsGetString("screen.shot.path", "/home/a b", false), "/home/a b");
    EXPECT_EQ(Stored("screen.shot.path"), "<absent>");
    EXPECT_EQ(SettingsGetString("screen.shot.path", QString::fromUtf8("/home/桌面 x"), true),
              QString::fromUtf8("/home/桌面 x"));
    EXPECT_EQ(Stored("screen.shot.path"), "/home/\xe6\xa1\x8c\xe9\x9d\xa2 x");

    // Stored text comes back whole, blanks included; empty stays empty.
    CD->settings->SetText("screen.shot.format", " png ");
    EXPECT_EQ(SettingsGetString("screen.shot.format", "jpg", true), " png ");
    CD->settings->SetText("screen.shot.format", "");
    EXPECT_EQ(SettingsGetString("screen.shot.format", "jpg", true), "");

    EXPECT_TRUE(SettingsSetText("k", nullptr));
    EXPECT_EQ(Stored("k"), "");
    EXPECT_TRUE(SettingsSetInt("k", -2147483647 - 1));
    EXPECT_EQ(Stored("k"), "-2147483648");
}

TEST(WhiteboardSettingsWithoutBridge, GettersGiveDefaultsAndSettersFail) {
    ASSERT_EQ(CD, nullptr);
    EXPECT_EQ(SettingsGetInt("pen_width", 3, true), 3);
    EXPECT_EQ(SettingsGetString("screen.shot.format", "png", true), "png");
    EXPECT_FALSE(SettingsSetInt("pen_width", 1));
    EXPECT_FALSE(SettingsSetText("pen_width", "1"));
}

}  // namespace

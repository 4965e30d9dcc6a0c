#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>

#include "FontSizeMenu.h"
#include "PopupMenuWdiget.h"
#include "SizeMenu.h"
#include "TempDir.h"
#include "corelink.h"

namespace {

class PopupMenusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Create("wb-menus"));
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
        char name[] = "QJWhiteBoardSS";
        char* argv[] = {name, nullptr};
        ASSERT_TRUE(bg::InitBridge(1, argv));
        bar_ = std::make_unique<QWidget>();
    }
    void TearDown() override {
        bar_.reset();
        bg::UninitBridge();
    }

    std::string Stored(const char* key) {
        bool found = false;
        const std::string text = CD->settings->GetText(key, &found);
        return found ? text : "<absent>";
    }

    static void ExpectPopupFlags(const QWidget& menu) {
        const Qt::WindowFlags flags = menu.windowFlags();
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Popup);
        EXPECT_TRUE(flags & Qt::FramelessWindowHint);
        EXPECT_TRUE(flags & Qt::NoDropShadowWindowHint);
    }

    static QAbstractButton* Button(QWidget& menu, const char* name) {
        auto* button = menu.findChild<QAbstractButton*>(name);
        EXPECT_NE(button, nullptr) << name;
        return button;
    }

    qjtest::TempDir dir_;
    std::unique_ptr<QWidget> bar_;
};

TEST_F(PopupMenusTest, ToolMenuReportsEachEntryAndCloses) {
    struct Entry {
        const char* button;
        const char* textLabel;
        const char* text;
        int id;
    };
    const Entry entries[] = {{"toolButton_menu_zoom", "label_zoom_text", "放大镜", 1},
                             {"toolButton_menu_timer", "label_timer_text", "计时器", 2},
                             {"toolButton_menu_screenshot", "label_screenshot_text", "截图", 3},
                             {"toolButton_menu_setting", "label_setting_text", "设置", 4}};
    auto* menu = new PopupMenuWdiget(bar_.get());
    EXPECT_EQ(menu->parentWidget(), bar_.get());
    ExpectPopupFlags(*menu);
    EXPECT_TRUE(menu->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(menu->buttonGroup()->exclusive());
    QSignalSpy chosen(menu, &PopupMenuWdiget::sg_buttonType);

    for (const Entry& entry : entries) {
        QAbstractButton* button = Button(*menu, entry.button);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(menu->buttonGroup()->id(button), entry.id);
        EXPECT_TRUE(button->isCheckable());
        EXPECT_EQ(button->isChecked(), entry.id == 1) << entry.button;
        auto* label = menu->findChild<QLabel*>(entry.textLabel);
        ASSERT_NE(label, nullptr) << entry.textLabel;
        EXPECT_EQ(label->text(), QString::fromUtf8(entry.text));
        EXPECT_EQ(label->parentWidget(), button);
    }
    for (const Entry& entry : entries) {
        menu->show();
        Button(*menu, entry.button)->click();
        ASSERT_EQ(chosen.count(), 1) << entry.button;
        EXPECT_EQ(chosen.takeFirst().at(0).toInt(), entry.id);
        EXPECT_FALSE(menu->isVisible()) << entry.button;
    }
}

TEST_F(PopupMenusTest, ToolMenuSwapsIconAndColourOnHover) {
    PopupMenuWdiget menu(bar_.get());
    QAbstractButton* timer = Button(menu, "toolButton_menu_timer");
    QAbstractButton* zoom = Button(menu, "toolButton_menu_zoom");
    ASSERT_TRUE(timer && zoom);
    const QString normal =
        "QLabel#label_timer_icon{border-image:url(:/image/tool_menu_timer.png);}QLabel#label_timer_text{color:#808EA0;}";
    const QString hover =
        "QLabel#label_timer_icon{border-image:url(:/image/tool_menu_timer_hover.png);}QLabel#label_timer_text{color:#22B591;}";
    const QString zoomNormal = zoom->styleSheet();
    EXPECT_EQ(timer->styleSheet(), normal);

    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(timer, &enter);
    EXPECT_EQ(timer->styleSheet(), hover);
    EXPECT_EQ(zoom->styleSheet(), zoomNormal) << "only the entry under the pointer changes";

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(timer, &leave);
    EXPECT_EQ(timer->styleSheet(), normal);
}

// The stored width reaches the bar on the first event-loop turn; the menu's
// checked entry stays the thin one whatever was stored.
TEST_F(PopupMenusTest, WidthMenuAppliesTheStoredWidthOnceAtStart) {
    struct Case {
        const char* stored;  // nullptr: key absent
        int width;
        const char* storedAfter;
    };
    const Case cases[] = {{nullptr, 1, "3"}, {"1", 6, "1"}, {"2", 3, "2"}, {"3", 1, "3"}, {"7", 1, "7"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        CD->settings->Remove("pen_width");
        if (c.stored)
            CD->settings->SetText("pen_width", c.stored);
        SizeMenu menu(bar_.get());
        QSignalSpy width(&menu, &SizeMenu::sg_sizeChange);
        EXPECT_EQ(width.count(), 0) << "nothing before the bar could connect";
        QCoreApplication::processEvents();
        ASSERT_EQ(width.count(), 1);
        EXPECT_EQ(width.at(0).at(0).toInt(), c.width);
        EXPECT_EQ(Stored("pen_width"), c.storedAfter);
        EXPECT_TRUE(Button(menu, "pushButton_small")->isChecked());
        QCoreApplication::processEvents();
        EXPECT_EQ(width.count(), 1) << "applied once only";
    }
}

TEST_F(PopupMenusTest, WidthMenuChoiceIsStoredEmittedAndCloses) {
    struct Case {
        const char* button;
        int width;
        const char* stored;
    };
    const Case cases[] = {{"pushButton_big", 6, "1"}, {"pushButton_mid", 3, "2"}, {"pushButton_small", 1, "3"}};
    auto* menu = new SizeMenu(bar_.get());
    ExpectPopupFlags(*menu);
    EXPECT_TRUE(menu->testAttribute(Qt::WA_StyledBackground));
    QCoreApplication::processEvents();
    QSignalSpy width(menu, &SizeMenu::sg_sizeChange);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        menu->show();
        QAbstractButton* button = Button(*menu, c.button);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(width.count(), 1);
        EXPECT_EQ(width.takeFirst().at(0).toInt(), c.width);
        EXPECT_EQ(Stored("pen_width"), c.stored);
        EXPECT_TRUE(button->isChecked());
        EXPECT_FALSE(menu->isVisible());
    }
}

TEST_F(PopupMenusTest, TextSizeMenuRemembersTheChoiceWithoutApplyingIt) {
    {
        FontSizeMenu menu(bar_.get());
        QSignalSpy size(&menu, &FontSizeMenu::sg_fontSize);
        QCoreApplication::processEvents();
        EXPECT_EQ(size.count(), 0);
        EXPECT_EQ(Stored("font_size"), "1") << "a first start stores the default";
        EXPECT_EQ(menu.fontSizeChoice(), 1);
        EXPECT_TRUE(Button(menu, "toolButton_smallFontSize")->isChecked());
    }
    CD->settings->SetText("font_size", "2");
    FontSizeMenu menu(bar_.get());
    EXPECT_EQ(menu.fontSizeChoice(), 2);
    EXPECT_EQ(Stored("font_size"), "2");
    EXPECT_TRUE(Button(menu, "toolButton_smallFontSize")->isChecked());
}

TEST_F(PopupMenusTest, TextSizeMenuChoiceIsStoredEmittedAndCloses) {
    struct Case {
        const char* button;
        const char* text;
        int points;
        const char* stored;
    };
    const Case cases[] = {{"toolButton_bigFontSize", "大", 26, "1"},
                          {"toolButton_midFontSize", "中", 20, "2"},
                          {"toolButton_smallFontSize", "小", 14, "3"}};
    auto* menu = new FontSizeMenu(bar_.get());
    ExpectPopupFlags(*menu);
    EXPECT_TRUE(menu->testAttribute(Qt::WA_TranslucentBackground));
    QSignalSpy size(menu, &FontSizeMenu::sg_fontSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        menu->show();
        QAbstractButton* button = Button(*menu, c.button);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(c.text));
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(size.count(), 1);
        EXPECT_EQ(size.takeFirst().at(0).toInt(), c.points);
        EXPECT_EQ(Stored("font_size"), c.stored);
        EXPECT_EQ(menu->fontSizeChoice(), atoi(c.stored));
        EXPECT_FALSE(menu->isVisible());
    }
}

}  // namespace

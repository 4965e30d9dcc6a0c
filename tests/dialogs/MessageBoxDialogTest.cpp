// The message box: what each way of ending it returns, the button set-ups
// callers rely on, and its sizes and header at two screen scales.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "DialogTestApp.h"
#include "MessageBoxDialog.h"
#include "QssManager.h"

using dialogtest::App;
using dialogtest::ExecWith;

namespace {

QPushButton* Button(QWidget& dialog, const char* name)
{
    return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
}

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        g_dpiScale = 1.0;
    }
    void TearDown() override { g_dpiScale = 1.0; }
};

struct EndCase {
    const char* label;
    int buttonCount;  // -1: SetButtons is not called
    const char* button;  // clicked, or null for Esc
    int expected;
};

class MessageBoxEndTest : public MessageBoxTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(MessageBoxEndTest, ResultOfEachWayOut)
{
    const EndCase& c = GetParam();
    MessageBoxDialog box;
    box.SetMessage(QStringLiteral("确定退出吗？"));
    if (c.buttonCount >= 0)
        box.SetButtons(c.buttonCount, QStringLiteral("确定"), QStringLiteral("取消"));
    const int result = ExecWith(box, [&] {
        if (c.button)
            QTest::mouseClick(Button(box, c.button), Qt::LeftButton);
        else
            QTest::keyClick(&box, Qt::Key_Escape);
    });
    EXPECT_EQ(result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MessageBoxEndTest,
    ::testing::Values(EndCase{"Ok", -1, "pushButton_ok", MessageBoxOk},
                      EndCase{"Cancel", 2, "pushButton_cancel", MessageBoxCancel},
                      EndCase{"CloseButton", 2, "pushButton_message_box_close", MessageBoxClosed},
                      EndCase{"EscWithTwoButtons", 2, nullptr, MessageBoxClosed},
                      EndCase{"EscWithoutButtons", 0, nullptr, MessageBoxClosed},
                      EndCase{"CloseWithoutButtons", 0, "pushButton_message_box_close", MessageBoxClosed}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.label); });

struct ButtonsCase {
    const char* label;
    std::vector<std::tuple<int, QString, QString>> calls;
    bool okShown;
    QString okText;
    bool cancelShown;
    QString cancelText;
};

class MessageBoxButtonsTest : public MessageBoxTest, public ::testing::WithParamInterface<ButtonsCase> {};

TEST_P(MessageBoxButtonsTest, ButtonsAfterCalls)
{
    const ButtonsCase& c = GetParam();
    MessageBoxDialog box;
    for (const auto& call : c.calls)
        box.SetButtons(std::get<0>(call), std::get<1>(call), std::get<2>(call));
    box.show();
    QPushButton* ok = Button(box, "pushButton_ok");
    QPushButton* cancel = Button(box, "pushButton_cancel");
    EXPECT_EQ(ok->isVisible(), c.okShown);
    EXPECT_EQ(cancel->isVisible(), c.cancelShown);
    if (c.okShown) {
        EXPECT_EQ(ok->text(), c.okText);
    }
    if (c.cancelShown) {
        EXPECT_EQ(cancel->text(), c.cancelText);
    }
}

const QString kOk = QStringLiteral("确定");
const QString kCancel = QStringLiteral("取消");
const QString kConfirm = QStringLiteral("确认");
const QString kInstall = QStringLiteral("安装");

INSTANTIATE_TEST_SUITE_P(
    Calls, MessageBoxButtonsTest,
    ::testing::Values(
        ButtonsCase{"FormDefault", {}, true, kConfirm, true, kCancel},
        ButtonsCase{"None", {{0, kOk, kCancel}}, false, {}, false, {}},
        ButtonsCase{"OneIgnoresCancelText", {{1, kOk, kInstall}}, true, kOk, false, {}},
        ButtonsCase{"Two", {{2, kInstall, kCancel}}, true, kInstall, true, kCancel},
        ButtonsCase{"OneAfterTwoHidesCancel", {{2, kInstall, kCancel}, {1, kOk, QString()}}, true, kOk, false, {}},
        ButtonsCase{"TwoAfterNoneShowsBoth", {{0, kOk, kCancel}, {2, kOk, kInstall}}, true, kOk, true, kInstall},
        ButtonsCase{"ThreeChangesNothing", {{3, kOk, kOk}}, true, kConfirm, true, kCancel},
        ButtonsCase{"NegativeChangesNothing", {{1, kOk, QString()}, {-1, kInstall, kInstall}}, true, kOk, false, {}}),
    [](const ::testing::TestParamInfo<ButtonsCase>& info) { return std::string(info.param.label); });

struct ScaleCase {
    double scale;
    int height;
    int minWidth;
    int title;
};

class MessageBoxScaleTest : public MessageBoxTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(MessageBoxScaleTest, SizesAndHeader)
{
    const ScaleCase& c = GetParam();
    g_dpiScale = c.scale;
    MessageBoxDialog box;
    box.SetMessage(QStringLiteral("重启软件生效"));
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

    EXPECT_EQ(box.windowFlags(), Qt::WindowFlags(0x803));
    EXPECT_EQ(box.minimumHeight(), c.height);
    EXPECT_EQ(box.maximumHeight(), c.height);
    EXPECT_EQ(box.height(), c.height);
    EXPECT_EQ(box.minimumWidth(), c.minWidth);
    EXPECT_GE(box.width(), c.minWidth);
    EXPECT_EQ(box.findChild<QWidget*>(QStringLiteral("widget_message_box_title"))->height(), c.title);
    // The two answers side by side, equally high (one has a border, the other a background).
    QPushButton* ok = Button(box, "pushButton_ok");
    QPushButton* cancel = Button(box, "pushButton_cancel");
    ASSERT_TRUE(ok->isVisible() && cancel->isVisible());
    EXPECT_EQ(ok->height(), cancel->height());
    EXPECT_EQ(ok->y(), cancel->y());

    EXPECT_EQ(box.property("header_height").toInt(), c.title);
    EXPECT_EQ(box.property("header_visible"), QVariant(false));
    const QVariantList buttons = box.property("header_btns").toList();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0].value<QObject*>(), Button(box, "pushButton_message_box_close"));
}

INSTANTIATE_TEST_SUITE_P(Scales, MessageBoxScaleTest,
                         ::testing::Values(ScaleCase{1.0, 176, 260, 36}, ScaleCase{1.5, 264, 390, 54},
                                           ScaleCase{1.25, 220, 325, 45}));

TEST_F(MessageBoxTest, MessageLinesAndLongTextWidenTheBox)
{
    MessageBoxDialog box;
    box.SetMessage(QStringLiteral("第一行\n第二行"));
    auto* label = box.findChild<QLabel*>(QStringLiteral("label_msg"));
    EXPECT_EQ(label->text(), QStringLiteral("第一行\n第二行"));
    EXPECT_FALSE(label->wordWrap());

    box.SetMessage(QString(200, QLatin1Char('W')));
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_GT(box.width(), 260);
    EXPECT_EQ(box.height(), 176);
}

// Messages carry names people chose (a member's, a share's): markup in one is shown as
// the characters typed, never taken as formatting that could hide or fake the question.
TEST_F(MessageBoxTest, MarkupInAMessageIsShownAsTyped)
{
    MessageBoxDialog box;
    const QString text = QStringLiteral("确定将 <b>Erin</b><img src=\"x\"> 移出共享？");
    box.SetMessage(text);
    auto* label = box.findChild<QLabel*>(QStringLiteral("label_msg"));
    EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(text));
}

TEST_F(MessageBoxTest, StyleSheetComesFromTheLibraryResources)
{
    MessageBoxDialog box;
    EXPECT_TRUE(box.styleSheet().contains(QStringLiteral("#22B591")));
    EXPECT_TRUE(box.styleSheet().contains(QStringLiteral(":/image/main-title-widget/close.png")));
    EXPECT_FALSE(QPixmap(QStringLiteral(":/image/main-title-widget/close.png")).isNull());
}

}  // namespace

// The box keeps its height: the spacers around the message give way before
// the message itself does, so every line of a four-line message is shown.
TEST_F(MessageBoxTest, FourLinesFitTheFixedHeight)
{
    MessageBoxDialog box;
    box.SetMessage(QStringLiteral("为了发现局域网中正在共享的设备\n以及将您的共享发布于局域网内,\n需要安装服务\n是否继续？"));
    box.SetButtons(2, QStringLiteral("安装"), QStringLiteral("取消"));
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    auto* label = box.findChild<QLabel*>(QStringLiteral("label_msg"));
    EXPECT_EQ(box.height(), 176);
    EXPECT_GE(label->height(), label->fontMetrics().lineSpacing() * 4);
    EXPECT_GE(label->height(), label->sizeHint().height());
}

// A message longer and wider than the box was made for (the discovery service's, five
// lines with a command in the last) shows every line whole: the box grows to it.
TEST_F(MessageBoxTest, AFiveLineMessageWithALongCommandShowsWhole)
{
    for (const double scale : {1.0, 1.5}) {
        g_dpiScale = scale;
        MessageBoxDialog box;
        box.SetMessage(QStringLiteral("为了发现局域网中正在共享的设备\n以及将您的共享发布于局域网内,\n需要运行 avahi 服务。\n"
                                      "avahi-daemon 已安装，但它的服务没有运行，\n请启动该服务：systemctl start avahi-daemon"));
        box.SetButtons(2, QStringLiteral("确定"), QStringLiteral("不再提示"));
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        auto* label = box.findChild<QLabel*>(QStringLiteral("label_msg"));
        EXPECT_GE(label->width(), label->sizeHint().width()) << "scale " << scale;
        EXPECT_GE(label->height(), label->sizeHint().height()) << "scale " << scale;
        EXPECT_GE(label->height(), label->fontMetrics().lineSpacing() * 5) << "scale " << scale;
        // The text keeps clear of the box's sides.
        const int textWidth = label->sizeHint().width();
        const int textLeft = label->mapTo(&box, QPoint((label->width() - textWidth) / 2, 0)).x();
        EXPECT_GE(textLeft, 8) << "scale " << scale;
        EXPECT_LE(textLeft + textWidth, box.width() - 8) << "scale " << scale;
    }
}

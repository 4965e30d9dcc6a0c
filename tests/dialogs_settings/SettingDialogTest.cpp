// The settings window: its page list and page switching, how it ends, that
// it keeps the page across openings, its sizes and header at two scales.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "RecordingSettingHost.h"
#include "SettingDialog.h"
#include "SettingsWindowTestEnv.h"

namespace {

class SettingDialogTest : public ::testing::Test {
protected:
    void SetUp() override { settingstest::Start(); }
    void TearDown() override { g_dpiScale = 1.0; }

    static QListWidget* List(SettingDialog& dialog)
    {
        return dialog.findChild<QListWidget*>(QStringLiteral("listWidget_setting"));
    }
    static QString ShownPage(SettingDialog& dialog)
    {
        return dialog.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentWidget()->objectName();
    }
    static void ClickRow(SettingDialog& dialog, int row)
    {
        QListWidget* list = List(dialog);
        const QRect cell = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
    // Runs exec() and ends it from inside its loop with the given action.
    static int Exec(SettingDialog& dialog, std::function<void()> action)
    {
        QTimer::singleShot(50, &dialog, std::move(action));
        QTimer::singleShot(5000, &dialog, [&dialog] {
            if (dialog.isVisible())
                dialog.done(-100);
        });
        return dialog.exec();
    }

    RecordingSettingHost host_;
};

TEST_F(SettingDialogTest, OpensOnTheBasicPageAndSwitchesByTheList)
{
    SettingDialog dialog(&host_);
    QListWidget* list = List(dialog);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("基础设置"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("关于我们"));
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(ShownPage(dialog), QStringLiteral("widget_basic_setting"));
    EXPECT_EQ(list->item(0)->textAlignment(), int(Qt::AlignCenter));
    EXPECT_EQ(list->item(0)->font().pointSize(), 11);

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ClickRow(dialog, 1);
    EXPECT_EQ(ShownPage(dialog), QStringLiteral("widget_aboutMe"));
    ClickRow(dialog, 1);
    EXPECT_EQ(ShownPage(dialog), QStringLiteral("widget_aboutMe"));
    ClickRow(dialog, 0);
    EXPECT_EQ(ShownPage(dialog), QStringLiteral("widget_basic_setting"));
    ClickRow(dialog, 0);
    EXPECT_EQ(ShownPage(dialog), QStringLiteral("widget_basic_setting"));
}

TEST_F(SettingDialogTest, CloseAcceptsEscRejectsAndTheLastPageStays)
{
    SettingDialog dialog(&host_);
    const int closed = Exec(dialog, [&] {
        ClickRow(dialog, 1);
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("pushButton_setting_close")),
                          Qt::LeftButton);
    });
    EXPECT_EQ(closed, QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());

    QString pageOnReopen;
    const int escaped = Exec(dialog, [&] {
        pageOnReopen = ShownPage(dialog);
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(escaped, QDialog::Rejected);
    EXPECT_EQ(pageOnReopen, QStringLiteral("widget_aboutMe"));
}

TEST_F(SettingDialogTest, ClosingKeepsChoicesAndRefreshShowsTheProgramsValues)
{
    host_.bitrate = 2000000;
    SettingDialog dialog(&host_);
    QComboBox* bitrate = dialog.findChild<QComboBox*>(QStringLiteral("comboBox_bitrate"));
    Exec(dialog, [&] {
        bitrate->setCurrentIndex(2);
        emit bitrate->activated(2);
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    // Choices take effect when made; closing the window undoes nothing.
    EXPECT_EQ(host_.bitrate, 1500000);

    host_.bitrate = 3000000;
    host_.audioSource = 2;
    dialog.RefreshSettings();
    EXPECT_EQ(bitrate->currentText(), QStringLiteral("3.0M"));
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("comboBox_audio"))->currentIndex(), 2);
}

struct ScaleCase {
    const char* label;
    double scale;
    QSize size;
    int titleHeight;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.label; }

class SettingDialogScaleTest : public SettingDialogTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(SettingDialogScaleTest, SizeAndHeader)
{
    const ScaleCase& c = GetParam();
    g_dpiScale = c.scale;
    SettingDialog dialog(&host_);
    EXPECT_EQ(dialog.minimumSize(), c.size);
    EXPECT_EQ(dialog.maximumSize(), c.size);
    EXPECT_EQ(dialog.findChild<QWidget*>(QStringLiteral("widget_setting_title"))->height(), c.titleHeight);
    EXPECT_EQ(dialog.property("header_height"), QVariant(c.titleHeight));
    EXPECT_EQ(dialog.property("header_visible"), QVariant(false));
    const QVariantList buttons = dialog.property("header_btns").toList();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0].value<QObject*>(), dialog.findChild<QPushButton*>(QStringLiteral("pushButton_setting_close")));
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
}

INSTANTIATE_TEST_SUITE_P(Scales, SettingDialogScaleTest,
                         ::testing::Values(ScaleCase{"Normal", 1.0, QSize(544, 370), 55},
                                           ScaleCase{"OneAndAHalf", 1.5, QSize(816, 555), 82},
                                           ScaleCase{"OneAndAQuarter", 1.25, QSize(680, 463), 68}),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace

// The settings window: its page list and page switching, how it ends, that
// it keeps the page across openings, its sizes and header at two scales.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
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

// As the program shows it on this screen (the ctest entries run it at 96 and
// 144 DPI and at Qt's scale 1.5): every row of the basic page fits above the
// tip, none is cut by the scroll area's edge, and the page list is one grey
// column from the title to the bottom, the chosen page marked white.
TEST_F(SettingDialogTest, EveryRowFitsAndThePageListIsGreyToTheBottom)
{
    g_dpiScale = GetDpiScale();
    SettingDialog dialog(&host_);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The layouts the showing asked for are done.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    auto* scroll = dialog.findChild<QScrollArea*>(QStringLiteral("scrollArea_basic_setting"));
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the rows do not fit: the page scrolls";
    auto* last = dialog.findChild<QComboBox*>(QStringLiteral("comboBox_capture_cursor"));
    // Room to spare for the frame and shadow the window chrome adds round the
    // window in the program (5 pixels on each side), which this test has not.
    const QRect inViewport(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(scroll->viewport()->rect().adjusted(0, 0, 0, -10).contains(inViewport))
        << "the last row ends at " << inViewport.bottom() << " of " << scroll->viewport()->height();

    const QImage shot = dialog.grab().toImage();
    const QString folder = QStringLiteral(QJ_TEST_ARTIFACTS "/dialogs");
    if (QDir().mkpath(folder))
        shot.save(folder + QStringLiteral("/settings-window-%1dpi-x%2.png")
                               .arg(qRound(g_dpiScale * 96))
                               .arg(dialog.devicePixelRatioF()));

    QListWidget* list = List(dialog);
    const qreal ratio = dialog.devicePixelRatioF();
    const QColor grey(QStringLiteral("#F9F9F9"));
    auto colourAt = [&](const QPoint& inList) {
        const QPoint p = (QPointF(list->viewport()->mapTo(&dialog, inList)) * ratio).toPoint();
        return QColor(shot.pixel(p));
    };
    // Near the list's right edge, clear of the item texts.
    const int x = list->viewport()->width() - 6;
    const QRect chosen = list->visualItemRect(list->item(0));
    const QRect other = list->visualItemRect(list->item(1));
    EXPECT_EQ(colourAt(QPoint(x, chosen.center().y())), QColor(Qt::white)) << "the chosen page";
    EXPECT_EQ(colourAt(QPoint(x, other.center().y())), grey) << "another page";
    for (int y = other.bottom() + 2; y < list->viewport()->height(); y += 7)
        ASSERT_EQ(colourAt(QPoint(x, y)), grey) << "at " << y;
    const QPoint listBottom = list->mapTo(&dialog, QPoint(0, list->height()));
    EXPECT_GE(listBottom.y(), dialog.height() - 6) << "the list reaches the window's bottom";
}

}  // namespace

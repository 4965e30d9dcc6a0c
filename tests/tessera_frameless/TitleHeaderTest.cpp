// The title bar: what it reads from the window's header properties and the
// host's theme colour, its parts following the window's title, icon and
// state, and the colour it really paints.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdlib>
#include <memory>

#include "FramelessTestWindows.h"
#include "FramelessWidgetHelper.h"
#include "TitleHeader.h"
#include "corelink.h"

using namespace frameless_test;

namespace {

std::unique_ptr<QWidget> MakeLaidOutWindow(Qt::WindowFlags flags)
{
    auto window = std::make_unique<QWidget>(nullptr, flags);
    auto* layout = new QVBoxLayout(window.get());
    auto* top = new QWidget(window.get());
    top->setObjectName(QStringLiteral("top_childWidget"));
    top->setMinimumHeight(100);
    layout->addWidget(top);
    window->resize(500, 300);
    return window;
}

// The colour of a blank spot of the bar as it is painted on screen.
QColor PaintedColour(TitleHeader* header)
{
    const QImage image = header->grab().toImage();
    return image.pixelColor(header->width() / 2, header->height() / 2);
}

class TitleHeaderWithBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config_.isValid());
        setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
        static char name[] = "frameless_test";
        char* argv[] = {name, nullptr};
        ASSERT_TRUE(bg::InitBridge(1, argv));
        ASSERT_TRUE(CD && CD->appInfo);
        CD->appInfo->SetConfig("theme_color", bg::Value("#00ff00"));
    }
    void TearDown() override { bg::UninitBridge(); }

    QTemporaryDir config_;
};

TEST_F(TitleHeaderWithBridge, PaintsTheThemeColourUnlessTheWindowNamesItsOwn)
{
    auto themed = MakeLaidOutWindow(Qt::Window);
    themed->setWindowTitle(QStringLiteral("Themed"));
    auto* themedHelper = FramelessWidgetHelper::makeFrameless(themed.get());
    ASSERT_TRUE(ShowAndWait(themed.get()));
    EXPECT_EQ(PaintedColour(themedHelper->header()), QColor(0, 255, 0));

    auto red = MakeLaidOutWindow(Qt::Window);
    red->setProperty("header_color", QStringLiteral("#ff0000"));
    auto* redHelper = FramelessWidgetHelper::makeFrameless(red.get());
    ASSERT_TRUE(ShowAndWait(red.get()));
    EXPECT_EQ(PaintedColour(redHelper->header()), QColor(255, 0, 0));
}

TEST(TitleHeader, WithoutBridgeTheStripIsBlack)
{
    ASSERT_EQ(CD, nullptr);
    auto window = MakeLaidOutWindow(Qt::Window);
    auto* helper = FramelessWidgetHelper::makeFrameless(window.get());
    EXPECT_EQ(helper->header()->color(), QStringLiteral("#000000"));
}

TEST(TitleHeader, VisibleBarIsStyledToFortyFourWhateverTheWindowSays)
{
    auto window = MakeLaidOutWindow(Qt::Window);
    window->setProperty("header_height", 36);
    auto* helper = FramelessWidgetHelper::makeFrameless(window.get());
    EXPECT_EQ(helper->header()->titleHeight(), 36);
    EXPECT_EQ(helper->titleHeight(), 42);
    ASSERT_TRUE(ShowAndWait(window.get()));
    EXPECT_TRUE(helper->header()->isVisible());
    EXPECT_EQ(helper->header()->height(), 44);
    // The bar lies just inside the shadow band.
    EXPECT_EQ(helper->header()->mapTo(window.get(), QPoint(0, 0)), QPoint(5, 5));
}

TEST(TitleHeader, TitleAndIconAppearWithTheirFirstChange)
{
    auto window = MakeLaidOutWindow(Qt::Dialog);
    auto* helper = FramelessWidgetHelper::makeFrameless(window.get());
    ASSERT_TRUE(ShowAndWait(window.get()));
    auto* label = window->findChild<QLabel*>("label_title");
    ASSERT_NE(label, nullptr);
    const QObjectList objects = helper->header()->titleObjects();
    ASSERT_EQ(objects.size(), 3);  // icon, title, close: a dialog has no min/max
    auto* iconButton = qobject_cast<QPushButton*>(objects[0]);
    ASSERT_NE(iconButton, nullptr);
    EXPECT_FALSE(label->isVisible());
    EXPECT_FALSE(iconButton->isVisible());

    window->setWindowTitle(QStringLiteral("Settings"));
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("Settings"));

    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::blue);
    window->setWindowIcon(QIcon(pixmap));
    EXPECT_TRUE(iconButton->isVisible());
    EXPECT_FALSE(iconButton->icon().isNull());
}

TEST(TitleHeader, MaximiseButtonFollowsTheWindowState)
{
    auto window = MakeLaidOutWindow(Qt::Window);
    auto* helper = FramelessWidgetHelper::makeFrameless(window.get());
    auto* maxButton = window->findChild<QPushButton*>("pushButton_tessera_max");
    ASSERT_NE(maxButton, nullptr);
    QSignalSpy spy(helper->header(), &TitleHeader::windowStateChanged);
    ASSERT_TRUE(ShowAndWait(window.get()));
    EXPECT_TRUE(maxButton->toolTip().isEmpty());

    window->showMaximized();
    ASSERT_TRUE(WaitUntil([&] { return spy.count() > 0; }));
    EXPECT_TRUE(maxButton->isChecked());
    EXPECT_EQ(maxButton->toolTip(), QStringLiteral("Restore"));

    window->showNormal();
    EXPECT_FALSE(maxButton->isChecked());
    EXPECT_EQ(maxButton->toolTip(), QStringLiteral("Maximize"));
}

TEST(TitleHeader, DialogWithoutMaximiseButtonNeverReportsStateChanges)
{
    auto window = MakeLaidOutWindow(Qt::Dialog);
    auto* helper = FramelessWidgetHelper::makeFrameless(window.get());
    QSignalSpy spy(helper->header(), &TitleHeader::windowStateChanged);
    ASSERT_TRUE(ShowAndWait(window.get()));
    window->showMaximized();
    ASSERT_TRUE(Settle(window.get()));
    window->showNormal();
    ASSERT_TRUE(Settle(window.get()));
    EXPECT_EQ(spy.count(), 0);
}

}  // namespace

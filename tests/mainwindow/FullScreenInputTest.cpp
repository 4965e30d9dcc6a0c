// Driven as a user drives it, by X input through the window manager: the
// viewer's picture full screen and back with Esc and with the strip's
// button, the strip staying in sight while the pointer rests, and the main
// window of the real program at two screen factors.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>

#include <fstream>

#include "FullScreenViewWidget.h"
#include "MainWindowTestEnv.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "ViewMaskWidget.h"
#include "WaitUntil.h"

namespace {

using namespace mwtest;

class FullScreenInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Main().ShowViewerView();
        Main().showNormal();
        Main().raise();
        Main().activateWindow();
        ASSERT_TRUE(PumpUntil([] { return Main().isVisible() && Main().isActiveWindow(); }, 5000));
        ASSERT_TRUE(qjtest::Settled(&Main()));
        full_ = Main().FullScreenView();
        // A picture, so the viewer is past its loading state.
        std::vector<uint8_t> y(320 * 240, 90), uv(160 * 120, 128);
        Main().ShowVideoFrame(y.data(), uv.data(), uv.data(), 320, 160, 160, 320, 240);
    }
    void TearDown() override
    {
        if (full_->isVisible())
            App().ExitFullScreen();
        Main().ShowHomeView();
        EXPECT_TRUE(PumpUntil([this] { return !full_->isVisible() && Main().isVisible(); }, 5000));
        qjtest::HandleXEvents();
    }

    // Moves the pointer over the page's picture until its strip shows, then
    // clicks the strip's full-screen button.
    bool EnterByStripButton()
    {
        ViewMaskWidget* overlay = Main().SessionPage()->Overlay();
        // Really move: a pointer already there gives no motion.
        const QPoint middle = CentreOf(overlay);
        MoveTo(middle + QPoint(-20, -20));
        qjtest::HandleXEvents();
        MoveTo(middle);
        PumpUntil([overlay] { return overlay->ToolStripVisible(); }, 2000);
        auto* button = Child<QPushButton>(overlay, "pushButton_show_fullscreen");
        if (!overlay->ToolStripVisible() || button->isHidden())
            return false;
        ClickAt(CentreOf(button));
        return PumpUntil([this] { return full_->isVisible() && full_->isFullScreen() && full_->isActiveWindow(); }, 5000);
    }

    FullScreenViewWidget* full_ = nullptr;
};

TEST_F(FullScreenInputTest, StripButtonGoesFullScreenAndEscComesBack)
{
    const QPoint where = Main().pos();
    ASSERT_TRUE(EnterByStripButton());
    EXPECT_FALSE(Main().isVisible());
    EXPECT_EQ(full_->geometry().size(), QSize(1920, 1080));
    // The strip shows at once, with the button that returns.
    EXPECT_TRUE(full_->Overlay()->ToolStripVisible());
    EXPECT_FALSE(Child(full_->Overlay(), "pushButton_show_normal")->isHidden());
    EXPECT_TRUE(Child(full_->Overlay(), "pushButton_show_fullscreen")->isHidden());

    // Other keys do nothing.
    Key("space");
    qjtest::HandleXEvents();
    EXPECT_TRUE(full_->isVisible());

    Key("Escape");
    ASSERT_TRUE(PumpUntil([this] { return !full_->isVisible() && Main().isVisible(); }, 5000));
    EXPECT_EQ(CurrentPage(), Main().SessionPage());
    // Back where it was, not placed anew by the window manager.
    EXPECT_TRUE(PumpUntil([&where] { return Main().pos() == where && Main().isActiveWindow(); }, 3000))
        << Main().pos().x() << "," << Main().pos().y() << " was " << where.x() << "," << where.y();
}

// The strip's buttons work at the first click, with the pointer brought straight to
// them (the strip used to go while the pointer rested, taking the button with it).
TEST_F(FullScreenInputTest, StripButtonsWorkAtTheFirstClick)
{
    ViewMaskWidget* page = Main().SessionPage()->Overlay();
    auto* toFull = Child<QPushButton>(page, "pushButton_show_fullscreen");
    ASSERT_TRUE(page->ToolStripVisible());
    MoveTo(CentreOf(toFull) + QPoint(3, 2));
    MoveTo(CentreOf(toFull));
    qjtest::HandleXEvents();
    qjtest::XDo({"click", "1"});
    ASSERT_TRUE(PumpUntil([this] { return full_->isVisible(); }, 5000)) << "the first click did nothing";

    ViewMaskWidget* fullOverlay = full_->Overlay();
    auto* back = Child<QPushButton>(fullOverlay, "pushButton_show_normal");
    ASSERT_TRUE(qjtest::Settled(full_));
    ASSERT_TRUE(fullOverlay->ToolStripVisible());
    MoveTo(CentreOf(back) + QPoint(-30, -30));
    MoveTo(CentreOf(back));
    qjtest::HandleXEvents();
    qjtest::XDo({"click", "1"});
    EXPECT_TRUE(PumpUntil([this] { return !full_->isVisible() && Main().isVisible(); }, 5000))
        << "the first click on the back button did nothing";
}

TEST_F(FullScreenInputTest, StripNormalButtonComesBack)
{
    ASSERT_TRUE(EnterByStripButton());
    ViewMaskWidget* overlay = full_->Overlay();
    auto* normal = Child<QPushButton>(overlay, "pushButton_show_normal");
    MoveTo(CentreOf(overlay));
    ASSERT_TRUE(PumpUntil([overlay] { return overlay->ToolStripVisible(); }, 3000));
    ClickAt(CentreOf(normal));
    ASSERT_TRUE(PumpUntil([this] { return !full_->isVisible() && Main().isVisible(); }, 5000));
}

// The session's end brings the window home: from full screen, the main window
// comes back where it was, on the home page, and the full-screen view stays gone
// (Esc afterwards does nothing).
TEST_F(FullScreenInputTest, SessionEndInFullScreenBringsTheWindowBackHome)
{
    const QPoint where = Main().pos();
    ASSERT_TRUE(EnterByStripButton());
    Main().ShowHomeView();
    ASSERT_TRUE(PumpUntil([this] { return !full_->isVisible() && Main().isVisible(); }, 5000));
    EXPECT_EQ(CurrentPage(), Main().Home());
    EXPECT_TRUE(PumpUntil([&where] { return Main().pos() == where && Main().isActiveWindow(); }, 3000))
        << Main().pos().x() << "," << Main().pos().y() << " was " << where.x() << "," << where.y();
    Key("Escape");
    qjtest::HandleXEvents();
    EXPECT_FALSE(full_->isVisible());
    EXPECT_TRUE(Main().isVisible());
}

TEST_F(FullScreenInputTest, StripStaysWhileThePointerRests)
{
    ASSERT_TRUE(EnterByStripButton());
    ViewMaskWidget* overlay = full_->Overlay();
    MoveTo(CentreOf(overlay) + QPoint(40, 40));
    // Longer than the strip used to stay after the last move.
    EXPECT_FALSE(PumpUntil([overlay] { return !overlay->ToolStripVisible(); }, 5000));
    EXPECT_FALSE(Child(overlay, "pushButton_show_normal")->isHidden());
}

// The strip's tips look alike in the window and in full screen: the page's white
// ground with the theme's border, never the platform's pale yellow.
TEST_F(FullScreenInputTest, StripTipsHaveThePagesLookInBothViews)
{
    const auto tipGround = [](QPushButton* button) {
        MoveTo(CentreOf(button) + QPoint(-30, -30));
        qjtest::HandleXEvents();
        MoveTo(CentreOf(button));
        QWidget* tip = nullptr;
        PumpUntil([&tip, button] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->inherits("QTipLabel") && window->isVisible() && window->property("text") == button->toolTip())
                    tip = window;
            return tip != nullptr;
        }, 5000);
        if (!tip)
            return QColor();
        const QImage picture = tip->grab().toImage();
        return picture.pixelColor(picture.width() / 2, 2);
    };
    ViewMaskWidget* page = Main().SessionPage()->Overlay();
    const QColor inWindow = tipGround(Child<QPushButton>(page, "pushButton_show_fullscreen"));
    EXPECT_EQ(inWindow, QColor(Qt::white)) << inWindow.name().toStdString();
    ASSERT_TRUE(EnterByStripButton());
    ASSERT_TRUE(qjtest::Settled(full_));
    const QColor inFullScreen = tipGround(Child<QPushButton>(full_->Overlay(), "pushButton_show_normal"));
    EXPECT_EQ(inFullScreen, QColor(Qt::white)) << inFullScreen.name().toStdString();
}

// The real program, in folders of its own, at a given screen factor.
struct ProgramScaleCase {
    int fontDpi;
    QSize window;
    const char* name;
};

class ProgramScale : public ::testing::TestWithParam<ProgramScaleCase> {};

std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
    }
    return text;
}

TEST_P(ProgramScale, MainWindowOfTheProgramHasItsScaledSizeAndLooksFinished)
{
    const ProgramScaleCase& c = GetParam();
    qjtest::TempDir dir;
    ASSERT_TRUE(dir.Create("qj-scale"));
    for (const char* sub : {"config", "cache", "tmp", "run"})
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.path() + "/" + sub)));
    qjtest::TestProcess program;
    ASSERT_TRUE(program.Start({std::string(QJ_PROGRAM_DIR) + "/QJScreenShare"},
                              {"QT_FONT_DPI=" + std::to_string(c.fontDpi), "XDG_CONFIG_HOME=" + dir.path() + "/config",
                               "XDG_CACHE_HOME=" + dir.path() + "/cache", "TMPDIR=" + dir.path() + "/tmp",
                               "XDG_RUNTIME_DIR=" + dir.path() + "/run"}));
    // Our own window has the same title: find the one of the child process.
    const std::string search = "xdotool search --all --onlyvisible --pid " + std::to_string(program.Pid()) + " --name 'QJ屏幕共享'";
    std::string window;
    ASSERT_TRUE(PumpUntil([&] { return !(window = Output(search)).empty(); }, 20000)) << "no window";
    window = window.substr(0, window.find('\n'));
    const std::string geometry = Output("xdotool getwindowgeometry --shell " + window);
    const QRegularExpressionMatch w = QRegularExpression("WIDTH=(\\d+)").match(QString::fromStdString(geometry));
    const QRegularExpressionMatch h = QRegularExpression("HEIGHT=(\\d+)").match(QString::fromStdString(geometry));
    ASSERT_TRUE(w.hasMatch() && h.hasMatch()) << geometry;
    EXPECT_EQ(QSize(w.captured(1).toInt(), h.captured(1).toInt()), c.window);

    // A picture of the window, kept for people to look at, and checked for
    // the finished look: the title bar in the theme colour, the cards white. The
    // program paints in its own time: the picture is taken again until it shows both.
    const std::string folder = std::string(QJ_TESTS_BIN_DIR) + "/artefacts/mainwindow";
    QDir().mkpath(QString::fromStdString(folder));
    const std::string shot = folder + "/home-" + c.name + ".png";
    const double f = c.window.width() / 910.0;
    QImage image;
    qjtest::WaitUntil(
        [&] {
            if (std::system((std::string(QJ_TESTS_BIN_DIR) + "/qj-screenshot " + shot + " " + window).c_str()) != 0)
                return false;
            image = QImage(QString::fromStdString(shot));
            return image.size() == c.window &&
                   image.pixelColor(int(200 * f), int(10 * f)) == QColor(0x22, 0xB5, 0x91) &&
                   image.pixelColor(int(660 * f), int(290 * f)) == QColor(Qt::white);
        },
        10000, 200);
    ASSERT_EQ(image.size(), c.window);
    EXPECT_EQ(image.pixelColor(int(200 * f), int(10 * f)), QColor(0x22, 0xB5, 0x91)) << "title bar";
    EXPECT_EQ(image.pixelColor(int(660 * f), int(290 * f)), QColor(Qt::white)) << "join card";
    program.Stop();
}

INSTANTIATE_TEST_SUITE_P(Factors, ProgramScale,
                         ::testing::Values(ProgramScaleCase{96, {910, 510}, "scale100"},
                                           ProgramScaleCase{144, {1365, 765}, "scale150"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

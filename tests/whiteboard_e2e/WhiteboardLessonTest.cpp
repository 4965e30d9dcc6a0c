// The whiteboard as the teacher met it in a lesson, on a desktop without a
// compositing manager, at scale 1.0 and 1.5, driven by X input only
// (ProgramHarness.h; the inspector tells where the board's widgets are): every
// tool on the bar has a tool-tip, and they show over the board; a saved
// screenshot says where it went and leaves no copy of itself on the screen;
// closing a board with drawings asks whether to keep them for the next time it
// opens; the bar's 关闭 works with the magnifier or the screenshot tool open,
// which close with it.
#include "ProgramHarness.h"
#include "PictureMatch.h"

#include <QFileInfo>

namespace {

using namespace wbe2e;


class WhiteboardLesson : public WhiteboardProgram, public ::testing::WithParamInterface<double> {
protected:
    static void SetUpTestSuite() { StartDesktop(false); }

    std::string Tag(const char* name) const {
        return std::string(name) + "-x" + QString::number(GetParam(), 'f', 1).toStdString();
    }

    // The visible widget of that name as the screen shows it matches what it paints
    // (its text, for light text on dark).
    bool OnTheScreenAsDrawn(const std::string& name, bool lightOnDark = false, int timeoutMs = 5000) {
        qjtest::InspectedWidget where;
        const QImage wanted = inspector_.Grab(name, &where).convertToFormat(QImage::Format_RGB32);
        if (wanted.isNull())
            return false;
        QImage seen;
        const bool same = WaitForScreen(
            [&](const QImage& screen) {
                // Where the program placed it: every window here bypasses the window manager.
                seen = screen.copy(OnScreen(where));
                return lightOnDark ? qjtest::LightOnDarkShare(seen, wanted) >= 0.8
                                   : qjtest::MatchingShare(seen, wanted) >= 0.9;
            },
            timeoutMs);
        if (!same) {
            // Both, for a person to compare.
            QDir().mkpath(kArtifacts);
            seen.save(kArtifacts + QStringLiteral("/e2e-%1-seen.png").arg(QString::fromStdString(Tag(name.c_str()))));
            wanted.save(kArtifacts + QStringLiteral("/e2e-%1-drawn.png").arg(QString::fromStdString(Tag(name.c_str()))));
        }
        return same;
    }

    // Red of a stroke drawn on the board, near where it was drawn.
    static bool StrokeShows(const QImage& image) { return RedNear(image, QPoint(550, 425), 6); }

    void DrawStroke() {
        ASSERT_TRUE(ClickWidget("toolButton_pen"));
        Drag(QPoint(400, 350), QPoint(700, 500));
        ASSERT_TRUE(WaitForScreen(StrokeShows, 5000)) << "the stroke did not show";
    }
};

// Every button and colour of the bar says what it is. The bar floats past the
// window manager and is never the active window; its tool-tips show all the
// same, above the board.
TEST_P(WhiteboardLesson, TheBarsToolTipsShow) {
    StartTarget();
    StartSession();
    StartBoard(GetParam(), true);
    int tools = 0;
    for (const char* cls : {"QToolButton", "QCheckBox"})
        for (const qjtest::InspectedWidget& w : inspector_.Widgets(cls)) {
            if (w.windowClass != QLatin1String("CtrlForm"))
                continue;
            ++tools;
            EXPECT_FALSE(w.toolTip.isEmpty()) << w.name.toStdString() << " has no tool-tip";
        }
    EXPECT_GE(tools, 20) << "the bar's tools were not found";
    const struct {
        const char* button;
        const char* tip;
    } buttons[] = {{"toolButton_zoom", "当前工具（右键或点右侧箭头可换成截图、放大镜、计时器、设置）"},
                   {"toolButton_tools_more", "更多工具：截图、放大镜、计时器、设置"},
                   {"toolButton_pen", "铅笔"},
                   {"checkBox_red", "画笔颜色：红色"},
                   {"toolButton_close", "关闭画板"}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.button);
        qjtest::InspectedWidget button, tip;
        ASSERT_TRUE(Find(b.button, &button));
        // Away first, so the pointer arrives at the button as a hand brings it.
        Xdotool({"mousemove", "960", "700"});
        Xdotool({"mousemove", std::to_string(Middle(button).x()), std::to_string(Middle(button).y())});
        Xdotool({"mousemove", std::to_string(Middle(button).x() + 2), std::to_string(Middle(button).y() + 1)});
        ASSERT_TRUE(inspector_.WaitWidget("QTipLabel", &tip, 8000,
                                          [&](const qjtest::InspectedWidget& t) {
                                              return t.text == QString::fromUtf8(b.tip);
                                          }))
            << "no tool-tip";
        EXPECT_TRUE(OnTheScreenAsDrawn("QTipLabel", true)) << "the tool-tip is not on the screen above the board";
        Screenshot(QString::fromStdString(Tag((std::string("tooltip-") + b.button).c_str())));
    }
}

// The tools behind the magnifier's button are one left click away: the arrow beside it
// opens the same menu a right click does, and a tool chosen there opens.
TEST_P(WhiteboardLesson, TheOtherToolsAreOneLeftClickAway) {
    StartTarget();
    StartSession();
    StartBoard(GetParam(), true);
    ASSERT_TRUE(ClickWidget("toolButton_tools_more"));
    qjtest::InspectedWidget entry;
    ASSERT_TRUE(Find("toolButton_menu_screenshot", &entry, 8000)) << "the arrow opened no menu";
    EXPECT_TRUE(OnTheScreenAsDrawn("PopupMenuWdiget")) << "the menu is not on the screen";
    Screenshot(QString::fromStdString(Tag("tools-menu")));
    ASSERT_TRUE(ClickWidget("toolButton_menu_screenshot"));
    qjtest::InspectedWidget tool;
    EXPECT_TRUE(Find("screenShotWidget", &tool, 10000)) << "the chosen tool did not open";
}

// A saved screenshot says where it went: a notice with the file's path, which
// goes by itself.
TEST_P(WhiteboardLesson, ASavedScreenshotSaysWhereItWent) {
    StartTarget();
    StartSession();
    StartBoard(GetParam(), true);
    Key("alt+s");
    qjtest::InspectedWidget save;
    ASSERT_TRUE(Find("pushButton_screenshot", &save)) << "the screenshot tool did not open";
    ASSERT_TRUE(ClickWidget("pushButton_screenshot"));

    qjtest::InspectedWidget notice;
    ASSERT_TRUE(Find("label_shot_saved", &notice, 10000)) << "the save said nothing";
    const QStringList shots = QDir(desktopDir_).entryList({QStringLiteral("*.png")}, QDir::Files);
    ASSERT_EQ(shots.size(), 1) << "no screenshot file in the folder";
    const QString path = QDir::toNativeSeparators(desktopDir_ + QLatin1Char('/') + shots.first());
    EXPECT_TRUE(notice.text.contains(path)) << notice.text.toStdString() << " does not name " << path.toStdString();
    EXPECT_TRUE(OnTheScreenAsDrawn("label_shot_saved")) << "the notice is not on the screen";
    Screenshot(QString::fromStdString(Tag("screenshot-saved")));
    EXPECT_TRUE(qjtest::WaitUntil([&] { return !inspector_.Visible("label_shot_saved"); }, 15000))
        << "the notice stays";
    // Nothing of the shot floats over the desktop (the pupils would see it too): the
    // bar and the board are all the program shows.
    for (const qjtest::InspectedWidget& window : inspector_.Windows()) {
        if (window.cls == QLatin1String("QTipLabel"))
            continue;
        EXPECT_TRUE(window.cls == QLatin1String("CtrlForm") || window.cls == QLatin1String("qj::GraphicsView"))
            << "a window stays after the save: " << window.cls.toStdString() << " " << window.w << "x" << window.h;
    }
    Screenshot(QString::fromStdString(Tag("screenshot-saved-after")));
}

// The bar's 关闭 works whichever tool covers the screen: the tool closes with the
// board (an empty board ends at once), or goes out of the way of the question about
// the drawings.
TEST_P(WhiteboardLesson, CloseWorksWithTheMagnifierOrTheScreenshotToolOpen) {
    const struct {
        const char* tool;
        const char* window;
        bool drawn;
    } cases[] = {{"magnifier", "ZoomWidget", false},
                 {"magnifier", "ZoomWidget", true},
                 {"screenshot", "screenShotWidget", false},
                 {"screenshot", "screenShotWidget", true}};
    StartTarget();
    StartSession();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + (c.drawn ? " over a drawing" : " on an empty board"));
        StartBoard(GetParam(), true);
        if (c.drawn)
            DrawStroke();
        if (std::string(c.tool) == "magnifier")
            ASSERT_TRUE(ClickWidget("toolButton_zoom"));
        else
            Key("alt+s");
        qjtest::InspectedWidget tool;
        ASSERT_TRUE(Find(c.window, &tool, 10000)) << "the tool did not open";
        // The teacher sees the bar's 关闭 over the tool (and clicks it once the bar is
        // back on top; a click before would meet the tool's picture of the bar).
        qjtest::InspectedWidget close;
        ASSERT_TRUE(Find("toolButton_close", &close));
        qjtest::WaitUntil([&] { return StackedAbove(close.window, tool.window); }, 5000);
        Screenshot(QString::fromStdString(Tag((std::string("close-over-") + c.tool).c_str())));
        ASSERT_TRUE(ClickWidget("toolButton_close"));
        if (c.drawn) {
            qjtest::InspectedWidget question;
            ASSERT_TRUE(Find("closeBoardQuestion", &question, 10000)) << "关闭 did nothing";
            EXPECT_TRUE(qjtest::WaitUntil([&] { return !inspector_.Visible(c.window); }, 5000))
                << "the tool stays over the question";
            EXPECT_TRUE(OnTheScreenAsDrawn("closeBoardQuestion")) << "the question is not on the screen";
            ASSERT_TRUE(ClickWidget("pushButton_discard"));
        }
        EXPECT_TRUE(ExitedWith(board_->Wait(10000), 0)) << "关闭 did not end the board";
        board_.reset();
    }
}

// Closing a board that has drawings asks: cancel keeps all as it is; keep
// puts the board away with its drawings, and the next open brings them back;
// discard ends the board. An empty board closes without a question.
TEST_P(WhiteboardLesson, ClosingABoardWithDrawingsAsksWhatBecomesOfThem) {
    StartTarget();
    StartSession();
    StartBoard(GetParam(), true);
    DrawStroke();

    ASSERT_TRUE(ClickWidget("toolButton_close"));
    qjtest::InspectedWidget question;
    ASSERT_TRUE(Find("closeBoardQuestion", &question)) << "closing asked nothing";
    EXPECT_TRUE(OnTheScreenAsDrawn("closeBoardQuestion")) << "the question is not on the screen";
    Screenshot(QString::fromStdString(Tag("close-question")));
    ASSERT_TRUE(ClickWidget("pushButton_cancel"));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return !inspector_.Visible("closeBoardQuestion"); }, 5000));
    EXPECT_EQ(board_->Wait(0), -1) << "cancel closed the board";
    EXPECT_TRUE(StrokeShows(Screenshot())) << "cancel took the drawing away";

    // Kept: everything goes off the screen, the program stays.
    ASSERT_TRUE(ClickWidget("toolButton_close"));
    ASSERT_TRUE(Find("closeBoardQuestion", &question));
    ASSERT_TRUE(ClickWidget("pushButton_keep"));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return BarWindows().empty(); }, 5000)) << "the bar stays";
    EXPECT_TRUE(WaitForScreen([](const QImage& image) { return !StrokeShows(image); }, 5000)) << "the board stays";
    EXPECT_EQ(board_->Wait(0), -1) << "keeping the drawings ended the board";

    // Opened again as the session page opens it: a second start hands over and ends.
    qjtest::TestProcess again;
    ASSERT_TRUE(again.Start({kProgram, LaunchArgument()}));
    EXPECT_TRUE(ExitedWith(again.Wait(10000), 0));
    EXPECT_TRUE(qjtest::WaitUntil([&] { return !BarWindows().empty(); }, 5000)) << "the bar did not come back";
    EXPECT_TRUE(WaitForScreen(StrokeShows, 5000)) << "the drawing did not come back";
    Screenshot(QString::fromStdString(Tag("board-reopened")));

    // Thrown away: the board ends.
    ASSERT_TRUE(ClickWidget("toolButton_close"));
    ASSERT_TRUE(Find("closeBoardQuestion", &question));
    ASSERT_TRUE(ClickWidget("pushButton_discard"));
    EXPECT_TRUE(ExitedWith(board_->Wait(10000), 0)) << "discarding did not end the board";
    board_.reset();

    // An empty board closes at once.
    StartBoard(GetParam(), true);
    ASSERT_TRUE(ClickWidget("toolButton_close"));
    EXPECT_TRUE(ExitedWith(board_->Wait(10000), 0)) << "an empty board did not close";
}

INSTANTIATE_TEST_SUITE_P(Scales, WhiteboardLesson, ::testing::Values(1.0, 1.5),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param == 1.0 ? std::string("Scale100") : std::string("Scale150");
                         });

}  // namespace

int main(int argc, char** argv) {
    return wbe2e::RunTests(argc, argv);
}

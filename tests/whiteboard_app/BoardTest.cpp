// The tool bar and the board view in this process, driven by real X input
// (xdotool) on the test X server.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QScreen>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CtrlForm.h"
#include "DrawManagerEx.h"
#include "BoundingShape.h"
#include "CompositingManager.h"
#include "DrawState.h"
#include "ForeignKeyGrab.h"
#include "GlobalShortcut.h"
#include "BoardDialogs.h"
#include "BoardHotKeys.h"
#include "BoardTools.h"
#include "GraphicsView.h"
#include "WhiteboardIniFile.h"
#include "LaunchMarker.h"
#include "PumpUntil.h"
#include "InputPassThrough.h"
#include "Widgettest.h"
#include "ZoomWidget.h"
#include "shadowframeWidget.h"
// Last: Xlib's macros would clash with the headers above.
#include "XDoTool.h"

namespace {

void Xdotool(const QStringList& args) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0) << args.join(' ').toStdString();
}

using qjtest::HandleXEvents;
using qjtest::PumpUntil;

using ForeignGrab = qjtest::ForeignKeyGrab;

// An ordinary window of another program lying under the board (the
// whiteboard tests' target window): while the board draws it holds the
// pointer against other programs, not against its own process's windows.
class WindowBelow {
public:
    WindowBelow() {
        process_.setProgram(QStringLiteral(QJ_TESTS_BIN_DIR "/qj-wb-target"));
        process_.setArguments({"300", "250", "700", "300"});
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine();
                ready_ = ready_ || line.startsWith("ready ");
                presses += line.startsWith("press ");
                synced_ += line.startsWith("synced");
            }
        });
        process_.start();
    }
    ~WindowBelow() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }
    bool WaitShown() { return PumpUntil([this] { return ready_; }, 10000); }
    // Returns once the window has reported every press the X server had sent it
    // before the call.
    bool Sync() {
        const int before = synced_;
        process_.write("sync\n");
        return PumpUntil([&] { return synced_ > before; }, 10000);
    }
    int presses = 0;

private:
    QProcess process_;
    bool ready_ = false;
    int synced_ = 0;
};

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        bar_ = new CtrlForm(nullptr);
        view_ = bar_->view();
        QObject::connect(bar_, &CtrlForm::sg_choose, [this] { events_.push_back("choose"); });
        QObject::connect(bar_, &CtrlForm::sg_test, [this] { events_.push_back("test"); });
        QObject::connect(bar_, &CtrlForm::sg_figure, [this](QString name) { events_.push_back("figure:" + name.toStdString()); });
        QObject::connect(bar_, &CtrlForm::sg_color, [this](QString name) { events_.push_back("color:" + name.toStdString()); });
    }
    void TearDown() override {
        // The bar owns the board.
        delete bar_;
        QCoreApplication::processEvents();
    }

    void StartLikeTheProgram() {
        bar_->clickChooseButton();
        bar_->showBoardFullScreen();
        if (!QTest::qWaitForWindowExposed(view_)) {
            QProcess::execute("sh", {"-c", QString("xwininfo -id %1 | grep -i 'map state\\|geometry' >&2").arg(view_->winId())});
            FAIL() << "the board was never exposed (its X map state is printed above)";
        }
        ASSERT_TRUE(PumpUntil([this] { return view_->geometry() == QGuiApplication::primaryScreen()->geometry(); }))
            << "the board must cover the screen";
        ASSERT_TRUE(qjtest::Settled(view_)) << "the window manager kept moving the board";
        HandleXEvents();
    }

    QAbstractButton* Button(const char* name) { return bar_->findChild<QAbstractButton*>(QLatin1String(name)); }

    int ShapeCount() { return view_->drawManager()->drawState()->shapes.size(); }

    void Drag(int x0, int y0, int x1, int y1) {
        // What this program asked of the server (its input shape) is in force first.
        HandleXEvents();
        Xdotool({"mousemove", "--sync", QString::number(x0), QString::number(y0)});
        Xdotool({"mousedown", "1"});
        for (int i = 1; i <= 4; ++i)
            Xdotool({"mousemove", QString::number(x0 + (x1 - x0) * i / 4), QString::number(y0 + (y1 - y0) * i / 4)});
        Xdotool({"mouseup", "1"});
    }

    CtrlForm* bar_ = nullptr;
    qj::GraphicsView* view_ = nullptr;
    std::vector<std::string> events_;
};

TEST_F(BoardTest, StartsInChooseModeAndFigureClicksLeaveIt) {
    EXPECT_EQ(bar_->figureGroup()->checkedId(), GroupId(BoardFigure::Pen)) << "pen checked before start";
    EXPECT_EQ(bar_->colorGroup()->checkedId(), GroupId(BoardInk::Red)) << "red checked at start";
    StartLikeTheProgram();
    EXPECT_EQ(bar_->figureGroup()->checkedId(), GroupId(BoardFigure::Choose));
    EXPECT_TRUE(view_->isClickThrough());
    EXPECT_EQ(InputPassThrough::InputRegionRectCount(view_->winId()), 0) << "choose mode: empty input shape";
    EXPECT_TRUE(bar_->isWindow()) << "the bar floats as its own window in choose mode";

    Button("toolButton_rect")->click();
    EXPECT_FALSE(view_->isClickThrough());
    EXPECT_GT(InputPassThrough::InputRegionRectCount(view_->winId()), 0) << "drawing mode: the board takes input";
    EXPECT_EQ(view_->drawManager()->drawState()->figure, "rect");

    // Choose twice, then one figure: two chooses, one leave, then the figure.
    Button("toolButton_choose")->click();
    Button("toolButton_choose")->click();
    Button("toolButton_line")->click();
    Button("toolButton_arrow")->click();
    Button("checkBox_blue")->click();
    const std::vector<std::string> expected = {"choose",      "test",        "figure:rect", "choose",       "choose",
                                               "test",        "figure:line", "figure:arrow", "color:#0000ff"};
    EXPECT_EQ(events_, expected);
    EXPECT_EQ(view_->drawManager()->drawState()->color, QColor(0, 0, 255));
}

TEST_F(BoardTest, RealPointerDrawsInDrawingModeAndPassesThroughInChooseMode) {
    WindowBelow below;
    ASSERT_TRUE(below.WaitShown()) << "the window below never showed";
    StartLikeTheProgram();
    Button("toolButton_pen")->click();
    ASSERT_FALSE(view_->isClickThrough());

    Drag(400, 500, 700, 650);
    EXPECT_TRUE(PumpUntil([this] { return ShapeCount() > 0; })) << "a drag on the board must draw a stroke";
    HandleXEvents();
    ASSERT_TRUE(below.Sync());
    EXPECT_EQ(below.presses, 0) << "in drawing mode the board takes the pointer";
    const int shapes = ShapeCount();
    const int items = view_->scene()->items().size();

    Button("toolButton_choose")->click();
    Drag(450, 300, 800, 400);
    EXPECT_TRUE(PumpUntil([&] { return below.presses > 0; })) << "in choose mode the press must reach the window below";
    HandleXEvents();
    EXPECT_EQ(ShapeCount(), shapes);
    EXPECT_EQ(view_->scene()->items().size(), items);

    // Back in drawing mode the board takes the pointer again.
    Button("toolButton_rect")->click();
    Drag(300, 300, 500, 420);
    EXPECT_TRUE(PumpUntil([&] { return ShapeCount() > shapes; }));
}

// The test desktop runs no compositing manager: the board's window shows
// only the pixels its drawings cover, follows undo and the eraser, and holds
// the pointer only while it draws.
TEST_F(BoardTest, WithoutACompositorTheBoardShowsOnlyItsDrawings) {
    if (CompositingManagerRunning())
        GTEST_SKIP() << "a compositing manager runs on this display";
    StartLikeTheProgram();
    const WId board = view_->winId();
    EXPECT_FALSE(view_->holdsPointer()) << "choose mode leaves the pointer to the desktop";
    EXPECT_TRUE(PumpUntil([&] { return BoundingShape::RectCount(board) == 0; })) << "nothing drawn, nothing shown";

    Button("toolButton_rect")->click();
    EXPECT_TRUE(view_->holdsPointer());
    Drag(600, 400, 900, 600);
    ASSERT_TRUE(PumpUntil([&] { return BoundingShape::Contains(board, 750, 400); })) << "the rectangle's edge";
    EXPECT_TRUE(BoundingShape::Contains(board, 600, 500));
    EXPECT_FALSE(BoundingShape::Contains(board, 750, 500)) << "inside the outline is the desktop";
    EXPECT_FALSE(BoundingShape::Contains(board, 750, 380));
    EXPECT_FALSE(BoundingShape::Contains(board, 100, 900));

    // The eraser takes pixels out of the shape, its undo puts them back.
    Button("toolButton_erase")->click();
    Drag(750, 370, 750, 430);
    EXPECT_TRUE(PumpUntil([&] { return !BoundingShape::Contains(board, 750, 400); })) << "erased pixels still shown";
    EXPECT_TRUE(BoundingShape::Contains(board, 650, 400));
    ASSERT_TRUE(QMetaObject::invokeMethod(view_->drawManager(), "slot_undo"));
    EXPECT_TRUE(PumpUntil([&] { return BoundingShape::Contains(board, 750, 400); }));
    ASSERT_TRUE(QMetaObject::invokeMethod(view_->drawManager(), "slot_undo"));
    EXPECT_TRUE(PumpUntil([&] { return BoundingShape::RectCount(board) == 0; })) << "undone, nothing shown";

    // A board on one screen of two: a drag off it, which the held pointer
    // reports to the board as well, draws nothing; one on it draws.
    view_->setGeometry(0, 0, 960, 1080);
    ASSERT_TRUE(PumpUntil([&] { return view_->width() == 960; }));
    Button("toolButton_rect")->click();
    ASSERT_EQ(view_->drawManager()->drawState()->index, -1);
    Drag(1300, 400, 1500, 600);
    Drag(300, 400, 500, 600);
    EXPECT_TRUE(PumpUntil([&] { return BoundingShape::Contains(board, 400, 400); })) << "the board no longer draws";
    EXPECT_EQ(view_->drawManager()->drawState()->index, 0) << "the drag off the board drew as well";

    Button("toolButton_choose")->click();
    EXPECT_FALSE(view_->holdsPointer());
}

// The bar owns the board: deleting the bar deletes the board and all that
// floats over it, whether the bar sits in the board or floats as a window of
// its own (choose mode), and the board's hot keys go with it.
TEST(BoardOwnership, DeletingTheBarDeletesTheBoard) {
    for (const bool chooseMode : {false, true}) {
        SCOPED_TRACE(chooseMode ? "bar floating" : "bar in the board");
        auto* bar = new CtrlForm(nullptr);
        QPointer<qj::GraphicsView> board = bar->view();
        ASSERT_FALSE(board.isNull());
        if (chooseMode) {
            bar->clickChooseButton();
            bar->showBoardFullScreen();
            ASSERT_TRUE(bar->isWindow());
        }
        QPointer<QObject> keys = board->hotKeys();
        delete bar;
        EXPECT_TRUE(board.isNull()) << "the board outlived its bar";
        EXPECT_TRUE(keys.isNull());
        // The keys were let go: another board can take them.
        CtrlForm next(nullptr);
        EXPECT_TRUE(next.view()->hotKeys()->zoom()->isRegistered());
    }
}

TEST(GlobalShortcutTest, FiresOncePerPressAndReleasesTheOldKey) {
    GlobalShortcut shortcut;
    ASSERT_TRUE(shortcut.setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F9"))));
    QSignalSpy spy(&shortcut, &GlobalShortcut::activated);
    Xdotool({"key", "ctrl+shift+F9"});
    EXPECT_TRUE(PumpUntil([&] { return spy.count() >= 1; }));
    HandleXEvents();  // the key's release as well
    EXPECT_EQ(spy.count(), 1);

    // With Num Lock on the state carries an extra bit; the key must still fire.
    Xdotool({"key", "Num_Lock"});
    Xdotool({"key", "ctrl+shift+F9"});
    Xdotool({"key", "Num_Lock"});
    EXPECT_TRUE(PumpUntil([&] { return spy.count() >= 2; }));

    ASSERT_TRUE(shortcut.setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F8"))));
    Xdotool({"key", "ctrl+shift+F9"});
    HandleXEvents();
    EXPECT_EQ(spy.count(), 2) << "the previous key must be released";
    Xdotool({"key", "ctrl+shift+F8"});
    EXPECT_TRUE(PumpUntil([&] { return spy.count() == 3; }));
}

TEST(GlobalShortcutTest, KeyHeldByAnotherProgramIsRefused) {
    ForeignGrab foreign("F10", ControlMask);
    ASSERT_TRUE(foreign.ok());
    GlobalShortcut shortcut;
    EXPECT_FALSE(shortcut.setShortcut(QKeySequence(QStringLiteral("Ctrl+F10"))));
    EXPECT_FALSE(shortcut.isRegistered());
    GlobalShortcut other;
    EXPECT_TRUE(other.setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F10")))) << "other modifiers are free";
}

TEST_F(BoardTest, TimerHotKeyTogglesDialogAndFollowsReRegistration) {
    StartLikeTheProgram();
    Xdotool({"key", "ctrl+m"});
    ASSERT_TRUE(PumpUntil([this] { return view_->dialogs()->timer() != nullptr; })) << "Ctrl+M opens the timer";
    Xdotool({"key", "ctrl+m"});
    ASSERT_TRUE(PumpUntil([this] { return view_->dialogs()->timer() == nullptr; })) << "a second press closes it";

    ASSERT_TRUE(view_->hotKeys()->change("timer", QStringLiteral("Ctrl+Shift+F11")).applied);
    EXPECT_EQ(WhiteboardIniFile::Read("timer"), "Ctrl+Shift+F11");
    Xdotool({"key", "ctrl+m"});
    HandleXEvents();
    EXPECT_EQ(view_->dialogs()->timer(), nullptr) << "the old key is free again";
    Xdotool({"key", "ctrl+shift+F11"});
    EXPECT_TRUE(PumpUntil([this] { return view_->dialogs()->timer() != nullptr; }));
    HandleXEvents();
    EXPECT_NE(view_->dialogs()->timer(), nullptr) << "one press, one toggle";
    ASSERT_TRUE(view_->hotKeys()->change("timer", QStringLiteral("Ctrl+M")).applied);
}

// A key another program holds is refused without costing the old key: the
// INI file keeps it, it still works, and the settings window shows it again
// and says why.
TEST_F(BoardTest, HotKeyTakenByAnotherProgramKeepsTheOldKeyAndSaysSo) {
    ForeignGrab foreign("F12", ControlMask);
    ASSERT_TRUE(foreign.ok());
    StartLikeTheProgram();
    ASSERT_TRUE(QMetaObject::invokeMethod(bar_, "slot_shortcutsetup"));
    QWidget* window = static_cast<QWidget*>(view_->dialogs()->settingsWindow());
    ASSERT_NE(window, nullptr);
    auto* edit = window->findChild<QLineEdit*>(QStringLiteral("lineEdit_zoom"));
    auto* error = window->findChild<QLabel*>(QStringLiteral("label_error"));
    ASSERT_TRUE(edit && error);
    const QString before = WhiteboardIniFile::Read("zoom");
    ASSERT_EQ(before, "Ctrl+B");

    edit->setText(QStringLiteral("Ctrl+F12"));
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "sg_zoomkeytext", Q_ARG(QString, QStringLiteral("Ctrl+F12"))));
    EXPECT_EQ(WhiteboardIniFile::Read("zoom"), before);
    EXPECT_TRUE(view_->hotKeys()->zoom()->isRegistered());
    EXPECT_EQ(view_->hotKeys()->zoom()->shortcut(), QKeySequence(before));
    EXPECT_EQ(edit->text(), before);
    EXPECT_EQ(error->text(), QString::fromUtf8("快捷键已占用"));

    // A removed key left empty changes nothing and is no error.
    error->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "sg_zoomkeytext", Q_ARG(QString, QString())));
    EXPECT_TRUE(view_->hotKeys()->zoom()->isRegistered());
    EXPECT_EQ(edit->text(), before);
    EXPECT_EQ(error->text(), "");

    Xdotool({"key", "ctrl+b"});
    EXPECT_TRUE(PumpUntil([this] { return bar_->zoomWidget() != nullptr; })) << "the old key still opens the magnifier";
    Xdotool({"key", "ctrl+b"});
    EXPECT_TRUE(PumpUntil([this] { return bar_->zoomWidget() == nullptr; }));

    ASSERT_TRUE(QMetaObject::invokeMethod(window, "sg_dirchanged", Q_ARG(QString, QStringLiteral("/srv/board shots"))));
    QSettings reread(WhiteboardIniFile::FileName(), QSettings::IniFormat);
    EXPECT_EQ(reread.value("cutdirectory").toString(), "/srv/board shots");
    EXPECT_EQ(reread.value("picformat").toString(), "PNG");
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "sg_shortexit"));
}

}  // namespace

namespace {

TEST_F(BoardTest, ToolChoiceLaunchesTheToolAndWidthAndHotKeysReachTheController) {
    StartLikeTheProgram();
    ASSERT_TRUE(QMetaObject::invokeMethod(bar_, "changeToolType", Q_ARG(int, GroupId(BoardTool::Timer))));
    EXPECT_EQ(view_->dialogs()->timer(), nullptr) << "the tool starts only after a short delay";
    ASSERT_TRUE(PumpUntil([this] { return view_->dialogs()->timer() != nullptr; })) << "choosing the timer opens it";
    Button("toolButton_zoom")->click();
    EXPECT_EQ(view_->dialogs()->timer(), nullptr) << "the tool button now toggles the timer";

    ASSERT_TRUE(QMetaObject::invokeMethod(bar_, "slot_width", Q_ARG(int, 6)));
    EXPECT_EQ(view_->drawManager()->drawState()->width, 6);

    Button("toolButton_pen")->click();
    Drag(400, 500, 700, 650);
    ASSERT_TRUE(PumpUntil([this] { return ShapeCount() > 0; }));
    HandleXEvents();  // the whole stroke, its release included
    DrawState* state = view_->drawManager()->drawState();
    const int shown = state->index;
    ASSERT_GE(shown, 0);
    Xdotool({"key", "ctrl+z"});
    // One stroke is the whole history: undo takes all of it back.
    EXPECT_TRUE(PumpUntil([&] { return state->index == -1; })) << "Ctrl+Z undoes the stroke";
    Xdotool({"key", "ctrl+y"});
    EXPECT_TRUE(PumpUntil([&] { return state->index == shown; })) << "Ctrl+Y brings it back";
}

// Escape closes the magnifier behind the bar's back; the button and the hot
// key must still open a new one at the first try.
TEST_F(BoardTest, MagnifierClosedByEscapeOpensAgainAtOnce) {
    StartLikeTheProgram();
    const auto open = [this] { return bar_->zoomWidget() && bar_->zoomWidget()->isActiveWindow(); };
    Button("toolButton_zoom")->click();
    ASSERT_TRUE(PumpUntil(open)) << "the magnifier opens with the keyboard";
    Xdotool({"key", "Escape"});
    ASSERT_TRUE(PumpUntil([this] { return !bar_->zoomWidget() || !bar_->zoomWidget()->isVisible(); }));
    Button("toolButton_zoom")->click();
    ASSERT_TRUE(PumpUntil(open)) << "the tool button answers after Escape";
    Xdotool({"key", "Escape"});
    ASSERT_TRUE(PumpUntil([this] { return !bar_->zoomWidget() || !bar_->zoomWidget()->isVisible(); }));
    Xdotool({"key", "ctrl+b"});
    EXPECT_TRUE(PumpUntil(open)) << "one press of the hot key opens it after Escape";
    Xdotool({"key", "ctrl+b"});
    EXPECT_TRUE(PumpUntil([this] { return !bar_->zoomWidget(); }));
}

TEST_F(BoardTest, SettingsWindowOpensOnceAndItsKeyChangesReachTheIniFile) {
    StartLikeTheProgram();
    ASSERT_TRUE(QMetaObject::invokeMethod(bar_, "slot_shortcutsetup"));
    QWidget* window = static_cast<QWidget*>(view_->dialogs()->settingsWindow());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(bar_, "slot_shortcutsetup"));
    EXPECT_EQ(static_cast<QWidget*>(view_->dialogs()->settingsWindow()), window) << "a second request opens nothing new";

    ASSERT_TRUE(QMetaObject::invokeMethod(window, "sg_zoomkeytext", Q_ARG(QString, QStringLiteral("Ctrl+Shift+F7"))));
    EXPECT_EQ(WhiteboardIniFile::Read("zoom"), "Ctrl+Shift+F7");
    EXPECT_TRUE(view_->hotKeys()->zoom()->isRegistered());
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "sg_shortexit"));
    EXPECT_EQ(view_->dialogs()->settingsWindow(), nullptr);
    ASSERT_TRUE(view_->hotKeys()->change("zoom", QStringLiteral("Ctrl+B")).applied);
}

}  // namespace

namespace {

// Right-click on the tool button opens the tool menu under it, or above it
// when the bar sits at the bottom of the screen.
TEST_F(BoardTest, ToolMenuOpensUnderTheButtonOrAboveItNearTheScreenBottom) {
    StartLikeTheProgram();
    QWidget* menu = bar_->findChild<QWidget*>(QStringLiteral("PopupMenuWdiget"));
    ASSERT_NE(menu, nullptr);
    QWidget* zoom = Button("toolButton_zoom");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();

    for (const bool atBottom : {false, true}) {
        SCOPED_TRACE(atBottom ? "bar at the bottom" : "bar at the top");
        menu->hide();
        const QPoint to(400, atBottom ? screen.bottom() - bar_->height() - 2 : 20);
        bar_->move(to);
        ASSERT_TRUE(PumpUntil([&] { return bar_->pos() == to && qjtest::ServerOrigin(bar_) == to; }))
            << "the bar never got to its place";
        QTest::mousePress(zoom, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
        ASSERT_TRUE(PumpUntil([&] { return menu->isVisible(); }));
        const QRect button(zoom->mapToGlobal(QPoint(0, 0)), zoom->size());
        const QRect placed = menu->geometry();
        EXPECT_LE(std::abs(placed.center().x() - button.center().x()), 2);
        if (atBottom)
            EXPECT_EQ(placed.bottom(), button.top() - 5) << "4 px gap above the button";
        else
            EXPECT_EQ(placed.top(), button.bottom() + 4) << "4 px gap under the button";
        EXPECT_LE(placed.bottom(), screen.bottom());
    }
    menu->hide();
}

}  // namespace

// The real QJWhiteBoardSS as a teacher meets it (ProgramHarness.h): start,
// click-through, shapes under the pointer, undo and redo, the tools opened by
// hot key, and the board's life tied to the session's block.
#include "ProgramHarness.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace wbe2e;

TEST_F(WhiteboardProgram, ClicksPassThroughFromTheStartAndTheBarFloatsAtTheTopRight) {
    StartAll();
    // Straight away, in choose mode, a click on the board reaches the window below.
    Click(QPoint(650, 500));
    QPoint at;
    ASSERT_TRUE(TargetPressed(&at, 3000)) << "the click never reached the window below the board";
    EXPECT_EQ(at, QPoint(650, 500));

    const std::vector<Window> boards = Windows("--name", "^画板$");
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].geometry, QRect(0, 0, kWidth, kHeight)) << "the board covers the screen";
    EXPECT_TRUE(OverrideRedirect(boards[0].id)) << "no window manager frame around the board";
    EXPECT_TRUE(OverrideRedirect(bar_.id));
    const QRect bar = bar_.geometry;
    EXPECT_LE(bar.top(), 20);
    EXPECT_GE(bar.right(), kWidth - 80) << "the bar sits at the top right";
    EXPECT_LE(bar.right(), kWidth - 50);
    Screenshot(QStringLiteral("start"));
}

// Each figure is chosen on the bar by a click and drawn with the real
// pointer; it must appear along the pointer's path on the screen.
TEST_F(WhiteboardProgram, ShapesAppearUnderThePointerAndUndoRedoByHotKey) {
    StartAll();
    // A pen of width 3 from the width menu, opened on the bar.
    Click(Button("toolButton_size"));
    std::vector<Window> menus;
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            menus.clear();
            for (const Window& w : Windows("--name", "^画笔尺寸$"))
                if (w.geometry.size() == QSize(90, 120))
                    menus.push_back(w);
            return !menus.empty();
        },
        3000))
        << "the width menu did not open";
    Screenshot(QStringLiteral("menu-width"));
    Click(menus[0].geometry.topLeft() + QPoint(45, 60));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return Windows("--name", "^画笔尺寸$").empty(); }, 3000))
        << "the width menu stays open after a choice";

    struct Shape {
        const char* name;
        const char* button;
        QPoint from, to;
        std::vector<QPoint> onShape;
    };
    const std::vector<Shape> shapes = {
        {"pen", "toolButton_pen", {400, 350}, {700, 500}, {{400, 350}, {475, 388}, {550, 425}, {625, 462}, {700, 500}}},
        {"rect", "toolButton_rect", {800, 350}, {1000, 500}, {{800, 350}, {900, 350}, {1000, 425}, {900, 500}, {800, 425}, {1000, 500}}},
        {"ellipse", "toolButton_ellipse", {400, 600}, {600, 760}, {{500, 600}, {500, 760}, {400, 680}, {600, 680}}},
        {"arrow", "toolButton_arrow", {800, 600}, {1100, 780}, {{1100, 780}, {1040, 744}, {980, 708}, {920, 672}}},
    };
    std::vector<QRect> drawn;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ASSERT_TRUE(PickTool(shape.button));
        Drag(shape.from, shape.to);
        QImage screen;
        const bool underPointer = WaitForScreen(
            [&](const QImage& image) {
                for (const QPoint& p : shape.onShape)
                    if (!RedNear(image, p))
                        return false;
                return true;
            },
            5000, &screen);
        Screenshot(QStringLiteral("shape-") + shape.name);
        EXPECT_TRUE(underPointer) << "the shape is not under the pointer's path";
        // Nothing red away from what was drawn: a shape off the pointer would be.
        drawn.push_back(QRect(shape.from, shape.to).normalized().adjusted(-30, -30, 30, 30));
        int stray = 0;
        for (int y = 100; y < kHeight; y += 5) {
            for (int x = 0; x < kWidth; x += 5) {
                bool known = false;
                for (const QRect& box : drawn)
                    known = known || box.contains(x, y);
                stray += !known && Red(screen.pixel(x, y));
            }
        }
        EXPECT_EQ(stray, 0);
    }

    // Text: the tool takes the keyboard for the board.
    ASSERT_TRUE(PickTool("toolButton_text"));
    Click(QPoint(1200, 360));
    Xdotool({"type", "--delay", "40", "HI"});
    const QRect textArea(1195, 355, 90, 50);
    EXPECT_TRUE(WaitForScreen([&](const QImage& image) { return RedCount(image, textArea) > 30; }, 5000))
        << "typed text never showed";
    Screenshot(QStringLiteral("shape-text"));
    // Delete while writing deletes a letter, not the board.
    Key("Left");
    Key("Delete");
    EXPECT_TRUE(WaitForScreen([&](const QImage& image) { return RedNear(image, QPoint(550, 425)); }, 3000));

    // Undo takes the text back, redo returns it, both by hot key.
    Key("ctrl+z");
    EXPECT_TRUE(WaitForScreen([&](const QImage& image) { return RedCount(image, textArea) == 0; }, 5000))
        << "Ctrl+Z did not undo";
    EXPECT_TRUE(RedNear(Screenshot(), QPoint(1100, 780))) << "one undo takes back one stroke";
    Key("ctrl+y");
    EXPECT_TRUE(WaitForScreen([&](const QImage& image) { return RedCount(image, textArea) > 20; }, 5000))
        << "Ctrl+Y did not redo";

    // Back in choose mode the board gives the keyboard back: the program
    // below is clicked and typed into as if the board were not there.
    Click(Button("toolButton_choose"));
    Click(QPoint(650, 850));
    QPoint at;
    ASSERT_TRUE(TargetPressed(&at, 3000));
    Xdotool({"type", "--delay", "40", "ok"});
    std::string typed, second;
    EXPECT_TRUE(TargetTyped(&typed, 3000) && TargetTyped(&second, 3000)) << "the keys did not reach the program below";
    EXPECT_EQ(typed + second, "ok");
}

// Escape hides the board with its drawings; the next choice on the bar brings
// it back. Back in choose mode, Ctrl+Z belongs to the other programs again.
TEST_F(WhiteboardProgram, EscapeHidesTheBoardAndTheBarBringsItBack) {
    StartTarget();
    StartSession();
    StartBoard(1.0, /*inspect=*/true);
    ASSERT_TRUE(PickTool("toolButton_rect"));
    Drag(QPoint(600, 400), QPoint(900, 600));
    ASSERT_TRUE(WaitForScreen([](const QImage& image) { return RedNear(image, QPoint(750, 400)); }, 5000));
    Key("Escape");
    EXPECT_TRUE(WaitForScreen([](const QImage& image) { return !RedNear(image, QPoint(750, 400)); }, 5000))
        << "Escape did not hide the board";
    ASSERT_FALSE(BarWindows().empty()) << "the bar must stay to bring the board back";
    Click(Button("toolButton_line"));
    EXPECT_TRUE(WaitForScreen([](const QImage& image) { return RedNear(image, QPoint(750, 400)); }, 5000))
        << "the bar did not bring the board back";

    Click(Button("toolButton_choose"));
    Key("ctrl+z");
    ASSERT_TRUE(inspector_.Sync()) << "the board did not answer";
    EXPECT_TRUE(RedNear(Screenshot(), QPoint(750, 400))) << "in choose mode Ctrl+Z is not the board's";
    Click(QPoint(1000, 700));
    QPoint at;
    EXPECT_TRUE(TargetPressed(&at, 3000)) << "choose mode lets clicks through again";
}

// Opened by hot key while another program is active, the magnifier and the
// screenshot tool show the frozen screen at once.
TEST_F(WhiteboardProgram, ToolsOpenedByHotKeyShowTheScreenAtOnceAndTheShotIsSaved) {
    StartAll();
    Click(QPoint(650, 500));
    QPoint at;
    ASSERT_TRUE(TargetPressed(&at, 3000));
    target_->WriteLine("activate");

    // Lens 408x329 centred at (960, 540), magnifying 2x: at x 780 it shows
    // what lies at x 870 while the picture outside the lens at x 700 shows
    // what lies there.
    ASSERT_NE(StripeAt(870), StripeAt(780)) << "the stripes must tell enlarged from not";
    Key("ctrl+b");
    QImage zoom;
    const bool magnified = WaitForScreen(
        [](const QImage& image) {
            return Near(image.pixel(757, 450), QColor("#F5A623"), 40) && Near(image.pixel(780, 540), StripeAt(870)) &&
                   Near(image.pixel(700, 540), StripeAt(700)) && Near(image.pixel(1300, 800), StripeAt(1300));
        },
        3000, &zoom);
    Screenshot(QStringLiteral("magnifier"));
    EXPECT_TRUE(magnified) << "the magnifier did not show the enlarged screen at once";
    Key("ctrl+b");
    EXPECT_TRUE(WaitForScreen([](const QImage& image) { return !Near(image.pixel(757, 450), QColor("#F5A623"), 40); },
                              3000))
        << "a second press closes the magnifier";

    // The screenshot tool frames (811,391)-(1110,690) over the frozen screen.
    Key("alt+s");
    const bool framed = WaitForScreen(
        [](const QImage& image) {
            return Near(image.pixel(900, 391), QColor("#F5A623"), 40) && Near(image.pixel(950, 540), StripeAt(950)) &&
                   Near(image.pixel(300, 540), StripeAt(300));
        },
        3000);
    Screenshot(QStringLiteral("screenshot-tool"));
    ASSERT_TRUE(framed) << "the screenshot tool did not show the screen at once";

    // Its save button, where its bar sits for a 1920x1080 screen.
    screenShotWidget layout;
    auto* save = layout.findChild<QPushButton*>(QStringLiteral("pushButton_screenshot"));
    ASSERT_NE(save, nullptr);
    Click(QPoint(964, 694) + save->mapTo(save->parentWidget(), save->rect().center()));
    QString file;
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            const QStringList shots = QDir(desktopDir_).entryList({QStringLiteral("*.png")}, QDir::Files);
            if (shots.isEmpty())
                return false;
            file = desktopDir_ + "/" + shots.first();
            return true;
        },
        5000))
        << "no screenshot file in the desktop folder";
    ASSERT_TRUE(qjtest::WaitUntil([&] { return QImageReader(file).canRead(); }, 3000));
    const QImage saved = QImage(file).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(saved.size(), QSize(300, 300)) << "the file has the selection's size";
    for (int x : {820, 900, 1000, 1100})
        EXPECT_TRUE(Near(saved.pixel(x - 811, 540 - 391), StripeAt(x))) << "column " << x;

    target_->WriteLine("clipboard");
    std::string line;
    ASSERT_TRUE(target_->WaitForPrefix("clipboard ", line, 5000));
    EXPECT_EQ(line, "300 300") << "the selection is on the clipboard";

    // Timer by hot key: a window of 424x366 opens and a second press closes it.
    const auto timers = [this] {
        int n = 0;
        for (const Window& w : Windows("--pid", std::to_string(board_->Pid())))
            n += w.geometry.size() == QSize(424, 366);
        return n;
    };
    Key("ctrl+m");
    EXPECT_TRUE(qjtest::WaitUntil([&] { return timers() == 1; }, 3000)) << "Ctrl+M opens the timer";
    Screenshot(QStringLiteral("timer"));
    Key("ctrl+m");
    EXPECT_TRUE(qjtest::WaitUntil([&] { return timers() == 0; }, 3000)) << "a second Ctrl+M closes it";

    // The settings window, from the last entry of the tool menu.
    Click(Button("toolButton_zoom"), 3);
    std::vector<Window> menu;
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            menu.clear();
            for (const Window& w : Windows("--name", "^工具选择$"))
                if (w.geometry.size() == QSize(150, 200))
                    menu.push_back(w);
            return !menu.empty();
        },
        3000))
        << "the tool menu did not open";
    Click(menu[0].geometry.topLeft() + QPoint(75, 175));
    const auto settings = [this] {
        for (const Window& w : Windows("--pid", std::to_string(board_->Pid())))
            if (w.geometry.width() == 443)
                return true;
        return false;
    };
    EXPECT_TRUE(qjtest::WaitUntil(settings, 3000)) << "the settings entry opens the settings window";
    Screenshot(QStringLiteral("settings"));
}

// The board lives as long as the session's block: it ends with code 0 within
// 2 s of the session's end or of the screen-sharing program's death.
class WhiteboardLiveness : public WhiteboardProgram {
protected:
    // ms from now until the board has ended, or -1; status gets its exit status.
    int MsUntilBoardEnds(int* status) {
        const auto start = std::chrono::steady_clock::now();
        *status = board_->Wait(10000);
        if (*status == -1)
            return -1;
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                       .count());
    }
    // Past the board's second look at the block: the first must have found it valid.
    // The board reads the block on a timer of its own and says nothing when it is
    // valid; the kernel notes who last attached or detached a block, and when.
    void LetTheBoardCheckOnce() {
        // Per block the board was the last to use: the times it let go of it. The board
        // holds other blocks too (its single-instance one), which it does not let go.
        std::map<long, std::set<long>> looks;
        ASSERT_TRUE(qjtest::WaitUntil(
            [&] {
                NoteBlockUsesOf(board_->Pid(), &looks);
                for (const auto& block : looks)
                    if (block.second.size() >= 2) return true;
                return board_->Wait(0) != -1;
            },
            10000, 50))
            << "the board never read the block";
        ASSERT_EQ(board_->Wait(0), -1) << "the board ended while its session lasted";
    }

    // For each System V shared memory block pid was the last to attach or detach, notes
    // the block's last detach time (s) under its id; a block never let go has none.
    static void NoteBlockUsesOf(pid_t pid, std::map<long, std::set<long>>* uses) {
        std::ifstream table("/proc/sysvipc/shm");
        std::string line;
        std::getline(table, line);  // the header
        while (std::getline(table, line)) {
            std::istringstream row(line);
            long key, id, perms, size, creator, last, attached, uid, gid, cuid, cgid, attachedAt, detachedAt;
            if (row >> key >> id >> perms >> size >> creator >> last >> attached >> uid >> gid >> cuid >> cgid >>
                    attachedAt >> detachedAt &&
                last == pid && detachedAt > 0)
                (*uses)[id].insert(detachedAt);
        }
    }
};

TEST_F(WhiteboardLiveness, EndsWithinTwoSecondsOfTheSessionsEnd) {
    StartSession();
    StartBoard();
    LetTheBoardCheckOnce();
    session_->WriteLine("end");
    std::string line;
    ASSERT_TRUE(session_->ReadLine(line, 5000) && line == "ended");
    int status = 0;
    const int ms = MsUntilBoardEnds(&status);
    EXPECT_TRUE(ExitedWith(status, 0));
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 2000);
}

TEST_F(WhiteboardLiveness, EndsWithinTwoSecondsWhenTheSharingProgramIsKilled) {
    StartSession();
    StartBoard();
    LetTheBoardCheckOnce();
    session_->Kill(SIGKILL);
    int status = 0;
    const int ms = MsUntilBoardEnds(&status);
    EXPECT_TRUE(ExitedWith(status, 0));
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 2000) << "the killed program's stale block must not keep the board";
    session_.reset();
}

TEST_F(WhiteboardLiveness, SecondStartExitsWithZeroAndTheFirstStays) {
    StartSession();
    StartBoard();
    qjtest::TestProcess second;
    ASSERT_TRUE(second.Start({kProgram, LaunchArgument()}));
    EXPECT_TRUE(ExitedWith(second.Wait(5000), 0));
    EXPECT_EQ(board_->Wait(1500), -1) << "the first board keeps running";
    EXPECT_EQ(BarWindows().size(), 1u);
}

}  // namespace

int main(int argc, char** argv) {
    return wbe2e::RunTests(argc, argv);
}

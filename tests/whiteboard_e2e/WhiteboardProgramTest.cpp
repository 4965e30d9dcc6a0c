// The real QJWhiteBoardSS as a teacher meets it: started the way the session
// page starts it (program path and one Base64 argument, no shell) beside a
// live liveness block, on a desktop of the test's own with a window manager
// and a compositing manager, driven only by X input (xdotool) and checked on
// screenshots of the X screen compared by content.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QButtonGroup>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLayout>
#include <QPushButton>
#include <QToolButton>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppStyle.h"
#include "CtrlForm.h"
#include "LaunchMarker.h"
#include "PrivateDesktop.h"
#include "TargetColours.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "WaitUntil.h"
#include "screenShotWidget.h"

namespace {

const std::string kProgram = std::string(QJ_PROGRAM_DIR) + "/QJWhiteBoardSS";
const std::string kTests = QJ_TESTS_BIN_DIR;
const QString kArtifacts = QStringLiteral(QJ_ARTIFACT_DIR);
constexpr int kWidth = 1920, kHeight = 1080;
// The target window asks for this place; it reports where it really is.
constexpr int kTargetX = 200, kTargetY = 300, kTargetW = 1200, kTargetH = 600;

// The argument the session page hands over: Base64 of the styled JSON.
std::string LaunchArgument() {
    return QByteArray("{\n   \"cmd\" : \"show_hide\"\n}\n").toBase64().toStdString();
}

// Runs a helper to its end and returns its standard output.
std::string Capture(std::vector<std::string> argv, int* status = nullptr) {
    qjtest::TestProcess process;
    std::string out, line;
    argv[0] = qjtest::PrivateDesktop::Which(argv[0]);
    if (!process.Start(argv))
        return out;
    process.CloseStdin();
    while (process.ReadLine(line, 10000))
        out += line + "\n";
    const int st = process.Wait(10000);
    if (status)
        *status = st;
    return out;
}

bool Run(const std::vector<std::string>& argv) {
    int status = -1;
    Capture(argv, &status);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_TRUE(Run(args)) << "xdotool " << args[1];
}

void Click(const QPoint& p, int button = 1) {
    Xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", std::to_string(button)});
}

void Key(const std::string& key) {
    Xdotool({"key", key});
}

void Drag(const QPoint& from, const QPoint& to) {
    Xdotool({"mousemove", std::to_string(from.x()), std::to_string(from.y())});
    Xdotool({"mousedown", "1"});
    for (int i = 1; i <= 8; ++i) {
        const QPoint p = from + (to - from) * i / 8;
        Xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y())});
    }
    Xdotool({"mouseup", "1"});
}

struct Window {
    std::string id;
    QRect geometry;
};

// Visible top-level windows that xdotool search finds by the given criterion
// ("--name" with a pattern, "--pid" with a process id).
std::vector<Window> Windows(const std::string& by, const std::string& value) {
    std::vector<Window> found;
    std::istringstream ids(Capture({"xdotool", "search", "--onlyvisible", by, value}));
    std::string id;
    while (std::getline(ids, id)) {
        std::map<std::string, int> v;
        std::istringstream shell(Capture({"xdotool", "getwindowgeometry", "--shell", id}));
        std::string kv;
        while (std::getline(shell, kv)) {
            const auto eq = kv.find('=');
            if (eq != std::string::npos)
                v[kv.substr(0, eq)] = std::atoi(kv.c_str() + eq + 1);
        }
        found.push_back({id, QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"])});
    }
    return found;
}

bool OverrideRedirect(const std::string& id) {
    return Capture({"xwininfo", "-id", id}).find("Override Redirect State: yes") != std::string::npos;
}

QImage Screenshot(const QString& keepAs = QString()) {
    const QString path = QDir::tempPath() + QStringLiteral("/wb-e2e-shot.png");
    if (!Run({kTests + "/qj-screenshot", path.toStdString()}))
        return QImage();
    QImage image(path);
    if (!keepAs.isEmpty()) {
        QDir().mkpath(kArtifacts);
        image.save(kArtifacts + QStringLiteral("/e2e-") + keepAs + QStringLiteral(".png"));
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

bool Red(QRgb c) {
    return qRed(c) > 170 && qGreen(c) < 90 && qBlue(c) < 90;
}

// Where the target window's stripes really are on the screen.
QRect g_target;

QColor StripeAt(int screenX) {
    const int stripe = g_target.width() / 4;
    return wbtarget::kStripes[std::min(3, std::max(0, (screenX - g_target.left()) / stripe))];
}

// Red drawn over the stripes, antialiased edges included: far redder than the
// stripe there, and no greener or bluer.
bool RedOverStripe(const QImage& image, const QPoint& p) {
    const QRgb c = image.pixel(p);
    const QColor bg = StripeAt(p.x());
    return qRed(c) - bg.red() >= 50 && qGreen(c) <= bg.green() + 10 && qBlue(c) <= bg.blue() + 10;
}

bool Near(QRgb c, const QColor& want, int tolerance = 12) {
    return std::abs(qRed(c) - want.red()) <= tolerance && std::abs(qGreen(c) - want.green()) <= tolerance &&
           std::abs(qBlue(c) - want.blue()) <= tolerance;
}

// Red within radius of p, which lies over the target window.
bool RedNear(const QImage& image, const QPoint& p, int radius = 4) {
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (image.rect().contains(q) && RedOverStripe(image, q))
                return true;
        }
    }
    return false;
}

int RedCount(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.rect().contains(x, y) && Red(image.pixel(x, y));
    return count;
}

bool WaitForScreen(const std::function<bool(const QImage&)>& done, int timeoutMs, QImage* last = nullptr) {
    QImage image;
    const bool ok = qjtest::WaitUntil(
        [&] {
            image = Screenshot();
            return !image.isNull() && done(image);
        },
        timeoutMs);
    if (last)
        *last = image;
    return ok;
}

bool ExitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Where the bar's buttons sit inside it: the same bar, built in this process
// (off screen) with the same style sheet.
class BarLayout {
public:
    static QPoint Centre(const char* button) {
        static BarLayout layout;
        return layout.centres_.at(button);
    }

private:
    BarLayout() {
        CtrlForm bar(nullptr);
        bar.clickChooseButton();
        bar.show();
        bar.layout()->activate();
        for (auto* b : bar.findChildren<QAbstractButton*>())
            centres_[b->objectName().toStdString()] = b->mapTo(&bar, b->rect().center());
        bar.hide();
        centres_["size"] = QPoint(bar.width(), bar.height());
    }
    std::map<std::string, QPoint> centres_;
};

class WhiteboardProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop_ = new qjtest::PrivateDesktop;
        ASSERT_TRUE(desktop_->Start(kWidth, kHeight, true)) << desktop_->error();
        desktop_->Use();
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(desktop_, nullptr);
        // Settings, the screenshot folder and the named blocks of this test
        // alone: the block's and the single-instance keys live in the folder
        // the programs meet in (QJ_PIPE_DIR), settings in XDG_CONFIG_HOME.
        ASSERT_TRUE(home_.Create("wb-e2e"));
        const QString home = QString::fromStdString(home_.path());
        desktopDir_ = home + QStringLiteral("/desk top");
        ASSERT_TRUE(QDir().mkpath(home + "/config") && QDir().mkpath(home + "/tmp") && QDir().mkpath(desktopDir_));
        QFile dirs(home + "/config/user-dirs.dirs");
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write(("XDG_DESKTOP_DIR=\"" + desktopDir_ + "\"\n").toUtf8());
        dirs.close();
        setenv("XDG_CONFIG_HOME", (home + "/config").toUtf8().constData(), 1);
        setenv("TMPDIR", (home + "/tmp").toUtf8().constData(), 1);
        setenv("QJ_PIPE_DIR", (home + "/run").toUtf8().constData(), 1);
    }

    void TearDown() override {
        if (session_) {
            session_->WriteLine("end");
            if (board_)
                board_->Wait(5000);
        }
        board_.reset();
        session_.reset();
        target_.reset();
    }

    void StartTarget() {
        target_ = std::make_unique<qjtest::TestProcess>();
        ASSERT_TRUE(target_->Start({kTests + "/qj-wb-target", std::to_string(kTargetX), std::to_string(kTargetY),
                                    std::to_string(kTargetW), std::to_string(kTargetH)}));
        std::string line;
        ASSERT_TRUE(target_->WaitForPrefix("ready ", line, 10000)) << "target window never showed";
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %d", &x, &y, &w, &h), 4);
        g_target = QRect(x, y, w, h);
    }

    void StartSession() {
        session_ = std::make_unique<qjtest::TestProcess>();
        ASSERT_TRUE(session_->Start({kTests + "/qj-wb-session-stub"}));
        std::string line;
        ASSERT_TRUE(session_->ReadLine(line, 10000) && line == "ready");
    }

    // Starts the board as the session page does and waits for its tool bar.
    void StartBoard() {
        board_ = std::make_unique<qjtest::TestProcess>();
        ASSERT_TRUE(board_->Start({kProgram, LaunchArgument()}));
        ASSERT_TRUE(qjtest::WaitUntil([this] { return !BarWindows().empty(); }, 15000)) << "no tool bar";
        bar_ = BarWindows().front();
    }

    void StartAll() {
        StartTarget();
        StartSession();
        StartBoard();
    }

    std::vector<Window> BarWindows() {
        std::vector<Window> bars;
        const QPoint size = BarLayout::Centre("size");
        for (const Window& w : Windows("--name", "^Form$"))
            if (w.geometry.size() == QSize(size.x(), size.y()))
                bars.push_back(w);
        return bars;
    }

    QPoint Button(const char* name) { return bar_.geometry.topLeft() + BarLayout::Centre(name); }

    // The next "key TEXT" of the target window within timeoutMs.
    bool TargetTyped(std::string* text, int timeoutMs) {
        std::string line;
        while (target_->ReadLine(line, timeoutMs)) {
            if (line.rfind("key ", 0) == 0) {
                *text = line.substr(4);
                return true;
            }
        }
        return false;
    }

    // The next "press X Y" of the target window within timeoutMs.
    bool TargetPressed(QPoint* at, int timeoutMs) {
        std::string line;
        while (target_->ReadLine(line, timeoutMs)) {
            int x = 0, y = 0;
            if (std::sscanf(line.c_str(), "press %d %d", &x, &y) == 2) {
                *at = QPoint(x, y);
                return true;
            }
        }
        return false;
    }

    static qjtest::PrivateDesktop* desktop_;
    qjtest::TempDir home_;
    QString desktopDir_;
    std::unique_ptr<qjtest::TestProcess> target_, session_, board_;
    Window bar_;
};

qjtest::PrivateDesktop* WhiteboardProgram::desktop_ = nullptr;

TEST_F(WhiteboardProgram, ClicksPassThroughFromTheStartAndTheBarFloatsAtTheTopRight) {
    StartAll();
    // Straight away, in choose mode, a click on the board reaches the window below.
    Click(QPoint(650, 500));
    QPoint at;
    ASSERT_TRUE(TargetPressed(&at, 3000)) << "the click never reached the window below the board";
    EXPECT_EQ(at, QPoint(650, 500));

    const std::vector<Window> boards = Windows("--name", "^QJWhiteBoardSS$");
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
            for (const Window& w : Windows("--name", "^Form$"))
                if (w.geometry.size() == QSize(90, 120))
                    menus.push_back(w);
            return !menus.empty();
        },
        3000))
        << "the width menu did not open";
    Screenshot(QStringLiteral("menu-width"));
    Click(menus[0].geometry.topLeft() + QPoint(45, 60));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return Windows("--name", "^Form$").size() == BarWindows().size(); }, 3000))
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
        Click(Button(shape.button));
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
    Click(Button("toolButton_text"));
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
    StartAll();
    Click(Button("toolButton_rect"));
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
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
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
            for (const Window& w : Windows("--name", "^Form$"))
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
    // Past the first check of the block, which must have found it valid.
    void LetTheBoardCheckOnce() {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        ASSERT_EQ(board_->Wait(0), -1) << "the board ended while its session lasted";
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
    ::testing::InitGoogleTest(&argc, argv);
    // A helper that has ended must not end the test with its closed pipe.
    signal(SIGPIPE, SIG_IGN);
    // This process only measures the bar off screen; the programs it starts
    // use the private X server.
    static char platform[] = "-platform";
    static char offscreen[] = "offscreen";
    static char name[] = "whiteboard_program_e2e";
    static char* qtArgv[] = {name, platform, offscreen, nullptr};
    static int qtArgc = 3;
    QApplication app(qtArgc, qtArgv);
    Q_INIT_RESOURCE(whiteboard);
    loadAppStyleSheet();
    return RUN_ALL_TESTS();
}

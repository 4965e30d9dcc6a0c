// The whiteboard in a teacher's hands (ProgramHarness.h): on a desktop
// without a compositing manager the desktop and the drawings show, for the
// teacher and for a pupil watching the share; text then another figure, a
// clear taken back, the screenshot tool and the magnifier at scale 1.0 and
// 1.5, the settings window's folder, format and hot keys. Driven by X input
// only; the inspector tells where the board's widgets are.
#include "ProgramHarness.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QSettings>

#include <ostream>

#include "ProbeProcess.h"

// Last: Xlib's macros would clash with the headers above.
#include "ForeignKeyGrab.h"

namespace {

using namespace wbe2e;

constexpr double kScales[] = {1.0, 1.5};

QString ScaleTag(double scale) {
    return QString::number(scale, 'f', 1);
}

// A press at p, moves to each point in turn, a release at the last.
void Stroke(const std::vector<QPoint>& points) {
    Xdotool({"mousemove", std::to_string(points.front().x()), std::to_string(points.front().y())});
    Xdotool({"mousedown", "1"});
    for (size_t i = 1; i < points.size(); ++i)
        Xdotool({"mousemove", std::to_string(points[i].x()), std::to_string(points[i].y())});
    Xdotool({"mouseup", "1"});
}

// The newest file of folder whose name matches pattern, once one is there.
QString WaitForFile(const QString& folder, const QString& pattern, int timeoutMs = 5000) {
    QString found;
    qjtest::WaitUntil(
        [&] {
            const QFileInfoList files = QDir(folder).entryInfoList({pattern}, QDir::Files, QDir::Time);
            if (files.isEmpty() || !QImageReader(files.first().absoluteFilePath()).canRead())
                return false;
            found = files.first().absoluteFilePath();
            return true;
        },
        timeoutMs);
    return found;
}

// A picture the viewer probe dumped (I420, tightly packed), as colours.
class DumpedPicture {
public:
    bool Load(const QString& path, int width, int height) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        data_ = file.readAll();
        width_ = width;
        height_ = height;
        return width > 0 && height > 0 && data_.size() == width * height * 3 / 2;
    }
    QImage ToImage() const {
        QImage image(width_, height_, QImage::Format_RGB32);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                image.setPixelColor(x, y, At(x, y));
        return image;
    }
    QColor At(int x, int y) const {
        const auto* bytes = reinterpret_cast<const uint8_t*>(data_.constData());
        const int lumaSize = width_ * height_;
        const double c = bytes[y * width_ + x] - 16;
        const double d = bytes[lumaSize + (y / 2) * (width_ / 2) + x / 2] - 128;
        const double e = bytes[lumaSize + lumaSize / 4 + (y / 2) * (width_ / 2) + x / 2] - 128;
        auto clamp = [](double v) { return std::max(0, std::min(255, int(std::lround(v)))); };
        return QColor(clamp(1.164 * c + 1.596 * e), clamp(1.164 * c - 0.392 * d - 0.813 * e), clamp(1.164 * c + 2.017 * d));
    }

private:
    QByteArray data_;
    int width_ = 0, height_ = 0;
};

bool Reddish(const QColor& c) {
    return c.red() - std::max(c.green(), c.blue()) > 80;
}

bool Like(const QColor& seen, const QColor& want, int tolerance) {
    return std::abs(seen.red() - want.red()) <= tolerance && std::abs(seen.green() - want.green()) <= tolerance &&
           std::abs(seen.blue() - want.blue()) <= tolerance;
}

class TeacherBoard : public WhiteboardProgram {
protected:
    QString IniPath() const {
        return QString::fromStdString(home_.path()) + "/config/QJWhiteBoardSS/QJWhiteBoardSS.ini";
    }
    // Written before the board starts, which keeps what it finds.
    void WriteIni(const QString& key, const QString& value) {
        QSettings ini(IniPath(), QSettings::IniFormat);
        ini.setValue(key, value);
        ini.sync();
    }

    // The pop-up tool menu's last entry opens the settings window.
    void OpenSettingsWindow() {
        Click(Button("toolButton_zoom"), 3);
        std::vector<wbe2e::Window> menu;
        ASSERT_TRUE(qjtest::WaitUntil(
            [&] {
                menu.clear();
                for (const wbe2e::Window& w : Windows("--name", "^工具选择$"))
                    if (w.geometry.size() == QSize(150, 200) * scale_)
                        menu.push_back(w);
                return !menu.empty();
            },
            3000))
            << "the tool menu did not open";
        Click(menu[0].geometry.topLeft() + QPoint(75, 175) * scale_);
        qjtest::InspectedWidget window;
        ASSERT_TRUE(Find("shadowframeWidget", &window)) << "no settings window";
    }

    // The screenshot tool's selection starts as 300 x 300 window pixels in
    // the middle of the screen; its outer corners in the X server's pixels.
    QPoint StartCorner(bool topLeft) const {
        const int w = int(std::lround(kWidth / scale_)), h = int(std::lround(kHeight / scale_));
        const QPoint origin(w / 2 - 149, h / 2 - 149);
        const QPoint corner = topLeft ? origin : origin + QPoint(300, 300);
        return QPoint(int(std::lround(corner.x() * scale_)), int(std::lround(corner.y() * scale_)));
    }

    void OpenScreenshotTool() {
        Key("alt+s");
        qjtest::InspectedWidget save;
        ASSERT_TRUE(Find("pushButton_screenshot", &save)) << "the screenshot tool did not open";
        // Its frame is on the screen once the frozen picture shows.
        ASSERT_TRUE(WaitForScreen(
            [&](const QImage& image) { return Near(image.pixel(StartCorner(true) + QPoint(40, 0)), QColor("#F5A623"), 40); },
            5000));
    }
};

// Without a compositing manager the board, in choose mode and drawing,
// shows the desktop everywhere but its drawings, to the teacher and to a
// pupil watching the share, and still takes every press while drawing.
class TeacherBoardWithoutCompositor : public TeacherBoard {
protected:
    static void SetUpTestSuite() { StartDesktop(false); }
};

TEST_F(TeacherBoardWithoutCompositor, TheDesktopShowsAroundTheDrawingsForTheTeacherAndThePupils) {
    StartTarget();
    StartSession();
    StartBoard(1.0, true);
    const std::vector<QPoint> stripes = {{350, 500}, {650, 500}, {950, 500}, {1250, 500}};
    QImage screen;
    const bool seenAtStart = WaitForScreen(
        [&](const QImage& image) {
            for (const QPoint& p : stripes)
                if (!Near(image.pixel(p), StripeAt(p.x())))
                    return false;
            return true;
        },
        5000, &screen);
    Screenshot(QStringLiteral("nocompositor-start"));
    EXPECT_TRUE(seenAtStart) << "the board hides the window under it";

    // A thick stroke across three stripes, begun where nothing is drawn.
    Click(Button("toolButton_size"));
    ASSERT_TRUE(ClickWidget("pushButton_big")) << "the width menu did not open";
    ASSERT_TRUE(PickTool("toolButton_pen"));
    Stroke({{400, 600}, {550, 620}, {700, 640}, {850, 660}, {1000, 680}, {1150, 700}});
    const std::vector<QPoint> onStroke = {{400, 600}, {625, 630}, {925, 670}, {1150, 700}};
    // Beside the stroke, by 25 pixels, above and below it.
    const std::vector<QPoint> beside = {{625, 605}, {625, 655}, {925, 645}, {925, 695}, {300, 800}, {1300, 400}};
    const bool drawn = WaitForScreen(
        [&](const QImage& image) {
            for (const QPoint& p : onStroke)
                if (!RedNear(image, p, 3))
                    return false;
            for (const QPoint& p : beside)
                if (!Near(image.pixel(p), StripeAt(p.x())))
                    return false;
            return true;
        },
        5000, &screen);
    Screenshot(QStringLiteral("nocompositor-drawn"));
    EXPECT_TRUE(drawn) << "the stroke and the stripes around it must both show";
    EXPECT_EQ(RedCount(screen, QRect(300, 350, 200, 150)), 0) << "red where nothing was drawn";
    QPoint at;
    EXPECT_FALSE(TargetPressed(&at, 300)) << "while drawing the board takes the presses";

    // A pupil watching the share sees the same: stripes and stroke, not black.
    e2e::ProbeProcess host;
    ASSERT_TRUE(host.Start({std::string(QJ_PROGRAM_DIR) + "/qj-host-probe", "--name", "board", "--source",
                            "rect:0,0,1280,720", "--bitrate", "4000000"}));
    std::string port;
    ASSERT_TRUE(host.WaitLinePrefix("port=", &port, 30000)) << "the host probe did not start";
    const QString dump = QString::fromStdString(home_.path()) + "/pupil.i420";
    e2e::ProbeProcess viewer;
    ASSERT_TRUE(viewer.Start({std::string(QJ_PROGRAM_DIR) + "/qj-viewer-probe", "--host", "127.0.0.1", "--port", port,
                              "--name", "pupil", "--seconds", "4", "--dump-frame", dump.toStdString()}));
    const QJsonObject summary = viewer.WaitEvent("summary", 40000);
    ASSERT_TRUE(summary.value("frame_dumped").toBool()) << "the pupil saw no picture";
    DumpedPicture pupil;
    ASSERT_TRUE(pupil.Load(dump, summary.value("width").toInt(), summary.value("height").toInt()));
    QDir().mkpath(kArtifacts);
    pupil.ToImage().save(kArtifacts + QStringLiteral("/e2e-nocompositor-pupil.png"));
    for (const QPoint& p : {QPoint(625, 630), QPoint(925, 670)})
        EXPECT_TRUE(Reddish(pupil.At(p.x(), p.y()))) << "the pupil does not see the stroke at " << p.x() << "," << p.y();
    for (const QPoint& p : {QPoint(350, 400), QPoint(650, 450), QPoint(950, 400), QPoint(1200, 560)})
        EXPECT_TRUE(Like(pupil.At(p.x(), p.y()), StripeAt(p.x()), 40))
            << "the pupil does not see the window under the board at " << p.x() << "," << p.y();

    // Back in choose mode presses reach the window below, on the stroke too.
    Click(Button("toolButton_choose"));
    for (const QPoint& p : {QPoint(650, 450), QPoint(625, 630)}) {
        Click(p);
        ASSERT_TRUE(TargetPressed(&at, 3000)) << "a click in choose mode did not reach the window below";
        EXPECT_EQ(at, p);
    }
}

// Typing a text and then taking another figure: the next drag draws that
// figure where the pointer went, and undo takes it back alone.
struct AfterText {
    const char* name;
    const char* button;
    std::vector<QPoint> drag;
    std::vector<QPoint> drawn;    // red after the drag (for the eraser: red no more)
    std::vector<QPoint> untouched;  // as before the drag
};

void PrintTo(const AfterText& c, std::ostream* os) {
    *os << c.name;
}

class TextThenFigure : public TeacherBoard, public ::testing::WithParamInterface<AfterText> {};

TEST_P(TextThenFigure, TheNextDragDrawsOnlyWhereThePointerWent) {
    const AfterText& c = GetParam();
    StartAll();
    const bool erasing = std::string(c.button) == "toolButton_erase";
    if (erasing) {
        // Something to erase: a line the eraser crosses at x 550.
        ASSERT_TRUE(PickTool("toolButton_line"));
        Drag(QPoint(450, 600), QPoint(1250, 600));
        ASSERT_TRUE(WaitForScreen([](const QImage& image) { return RedNear(image, QPoint(1000, 600)); }, 5000));
    }
    const QPoint textAt(1300, 800);
    ASSERT_TRUE(PickTool("toolButton_text"));
    Click(textAt);
    Xdotool({"type", "--delay", "40", "abc"});
    const QRect textArea(textAt.x() - 5, textAt.y() - 5, 90, 50);
    ASSERT_TRUE(WaitForScreen([&](const QImage& image) { return RedCount(image, textArea) > 20; }, 5000))
        << "typed text never showed";

    ASSERT_TRUE(PickTool(c.button));
    Stroke(c.drag);
    QImage screen;
    const bool asDragged = WaitForScreen(
        [&](const QImage& image) {
            for (const QPoint& p : c.drawn)
                if (RedNear(image, p) == erasing)
                    return false;
            return true;
        },
        5000, &screen);
    Screenshot(QStringLiteral("after-text-") + c.name);
    EXPECT_TRUE(asDragged) << "the drag did not draw under the pointer";
    for (const QPoint& p : c.untouched)
        EXPECT_EQ(RedNear(screen, p), erasing) << "changed away from the drag at " << p.x() << "," << p.y();
    // Nothing on the way from the text to where the drag began.
    const QPoint from = c.drag.front();
    for (int i = 1; i < 4 && !erasing; ++i) {
        const QPoint p = textAt + (from - textAt) * i / 4;
        EXPECT_FALSE(RedNear(screen, p, 6)) << "a line from the text at " << p.x() << "," << p.y();
    }
    EXPECT_GT(RedCount(screen, textArea), 20) << "the text went";

    // One undo takes back the drag, and the text stays.
    Key("ctrl+z");
    const bool undone = WaitForScreen(
        [&](const QImage& image) {
            for (const QPoint& p : c.drawn)
                if (RedNear(image, p) != erasing)
                    return false;
            return true;
        },
        5000, &screen);
    EXPECT_TRUE(undone) << "Ctrl+Z did not take the drag back";
    EXPECT_GT(RedCount(screen, textArea), 20) << "one undo took the text as well";
}

INSTANTIATE_TEST_SUITE_P(
    Figures, TextThenFigure,
    ::testing::Values(
        AfterText{"pen", "toolButton_pen", {{500, 650}, {600, 650}, {700, 650}, {800, 650}},
                  {{520, 650}, {650, 650}, {790, 650}}, {}},
        AfterText{"rect", "toolButton_rect", {{500, 600}, {600, 640}, {700, 670}, {800, 700}},
                  {{650, 600}, {500, 650}, {800, 650}, {650, 700}}, {}},
        // A 40-pixel band from the text to the pointer would cross the line
        // near x 650.
        AfterText{"eraser", "toolButton_erase", {{550, 560}, {550, 580}, {550, 610}, {550, 640}},
                  {{550, 600}}, {{650, 600}, {900, 600}, {1150, 600}}}),
    [](const ::testing::TestParamInfo<AfterText>& info) { return std::string(info.param.name); });

// Clearing the board, by Delete or by the bar's clear button, is one step
// that Ctrl+Z takes back and Ctrl+Y does again.
TEST_F(TeacherBoard, ClearIsOneStepUndoBringsBack) {
    StartAll();
    ASSERT_TRUE(PickTool("toolButton_rect"));
    Drag(QPoint(600, 400), QPoint(900, 600));
    ASSERT_TRUE(PickTool("toolButton_pen"));
    Drag(QPoint(650, 700), QPoint(850, 750));
    const auto everything = [](const QImage& image) {
        return RedNear(image, QPoint(750, 400)) && RedNear(image, QPoint(750, 725));
    };
    const auto nothing = [](const QImage& image) {
        return !RedNear(image, QPoint(750, 400)) && !RedNear(image, QPoint(750, 725));
    };
    ASSERT_TRUE(WaitForScreen(everything, 5000));
    Screenshot(QStringLiteral("compositor-drawn"));

    struct Way {
        const char* name;
        std::function<void()> clear;
    };
    const Way ways[] = {{"Delete", [] { Key("Delete"); }}, {"clear button", [this] { Click(Button("toolButton_clear")); }}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.clear();
        ASSERT_TRUE(WaitForScreen(nothing, 5000)) << "the board was not cleared";
        Key("ctrl+z");
        EXPECT_TRUE(WaitForScreen(everything, 5000)) << "Ctrl+Z did not bring the board back";
        Screenshot(QStringLiteral("clear-undone"));
        Key("ctrl+y");
        EXPECT_TRUE(WaitForScreen(nothing, 5000)) << "Ctrl+Y did not clear again";
        Key("ctrl+z");
        ASSERT_TRUE(WaitForScreen(everything, 5000));
        // Undo goes on past the clear, stroke by stroke.
        Key("ctrl+z");
        EXPECT_TRUE(WaitForScreen(
            [](const QImage& image) { return RedNear(image, QPoint(750, 400)) && !RedNear(image, QPoint(750, 725)); },
            5000));
        Key("ctrl+y");
        ASSERT_TRUE(WaitForScreen(everything, 5000));
    }
}

// The screenshot tool saves, and the magnifier shows, what the teacher
// framed, in the X server's pixels at scale 1.0 and 1.5.
class ScaledTools : public TeacherBoard, public ::testing::WithParamInterface<double> {};

TEST_P(ScaledTools, ScreenshotSavesTheFramedPixelsAndTheMagnifierItsCentre) {
    StartTarget();
    StartSession();
    StartBoard(GetParam(), true);
    const QString tag = ScaleTag(GetParam());

    // The frame is dragged from (300, 250) to (700, 550): 400 x 300 pixels.
    OpenScreenshotTool();
    Drag(StartCorner(true), QPoint(300, 250));
    Drag(StartCorner(false), QPoint(700, 550));
    ASSERT_TRUE(WaitForScreen([](const QImage& image) { return Near(image.pixel(500, 250), QColor("#F5A623"), 40); },
                              3000))
        << "the frame did not follow the pointer";
    Screenshot(QStringLiteral("screenshot-400x300@") + tag);
    ASSERT_TRUE(ClickWidget("pushButton_screenshot"));
    const QString file = WaitForFile(desktopDir_, QStringLiteral("*.png"));
    ASSERT_FALSE(file.isEmpty()) << "no screenshot file";
    QImage saved = QImage(file).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(saved.size(), QSize(400, 300));
    for (int x : {320, 450, 550, 680})
        EXPECT_TRUE(Near(saved.pixel(x - 300, 450 - 250), StripeAt(x))) << "column " << x;
    ASSERT_TRUE(QFile::remove(file));

    // A corner dragged past the opposite one turns the frame round.
    OpenScreenshotTool();
    const QPoint past = StartCorner(false) + QPoint(350, 60);
    Drag(StartCorner(true), past);
    ASSERT_TRUE(ClickWidget("pushButton_screenshot"));
    const QString flipped = WaitForFile(desktopDir_, QStringLiteral("*.png"));
    ASSERT_FALSE(flipped.isEmpty()) << "a turned-round frame saved nothing";
    saved = QImage(flipped).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(saved.size(), QSize(350, 60));
    if (saved.size() == QSize(350, 60)) {
        EXPECT_TRUE(Near(saved.pixel(10, 10), StripeAt(past.x() - 340)));
    }

    // The lens, 2x around the screen's middle: at x 780 it shows x 870.
    ASSERT_NE(StripeAt(780), StripeAt(870));
    Key("ctrl+b");
    QImage lens;
    const bool magnified = WaitForScreen(
        [](const QImage& image) {
            return Near(image.pixel(780, 540), StripeAt(870)) && Near(image.pixel(1140, 540), StripeAt(1050)) &&
                   Near(image.pixel(1300, 540), StripeAt(1300));
        },
        5000, &lens);
    Screenshot(QStringLiteral("magnifier@") + tag);
    EXPECT_TRUE(magnified) << "the lens does not enlarge what lies under its middle";
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledTools, ::testing::ValuesIn(kScales),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param == 1.0 ? std::string("scale_1_0") : std::string("scale_1_5");
                         });

// The folder and format chosen in the settings window are where and how the
// next screenshot is saved. The window lines its key fields up, shows a long
// folder elided in the middle, and its folder chooser opens in that folder,
// has a title strip to move it by.
TEST_F(TeacherBoard, SettingsWindowFolderAndFormatAreUsed) {
    const QString start = QString::fromStdString(home_.path()) +
                          "/a rather long folder name for the class/of the third year/screenshots of the lessons";
    ASSERT_TRUE(QDir().mkpath(start));
    WriteIni("cutdirectory", start);
    StartTarget();
    StartSession();
    StartBoard(1.0, true);
    OpenSettingsWindow();

    qjtest::InspectedWidget zoom, screenKey, folder;
    ASSERT_TRUE(Find("lineEdit_zoom", &zoom) && Find("lineEdit_screen", &screenKey) && Find("lineEdit", &folder));
    EXPECT_EQ(screenKey.qtX, zoom.qtX) << "the screenshot key's field does not line up with the magnifier's";
    EXPECT_TRUE(folder.text.contains(QChar(0x2026))) << folder.text.toStdString();
    EXPECT_TRUE(folder.text.startsWith(start.left(8))) << folder.text.toStdString();
    EXPECT_TRUE(folder.text.endsWith(QStringLiteral("lessons"))) << folder.text.toStdString();
    Screenshot(QStringLiteral("settings-window"));

    // JPEG from the format box.
    ASSERT_TRUE(ClickWidget("comboBox"));
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            for (const qjtest::InspectedWidget& w : inspector_.Windows())
                if (w.cls == QStringLiteral("QComboBoxPrivateContainer"))
                    return true;
            return false;
        },
        3000))
        << "the format list did not open";
    Key("Down");
    Key("Return");
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            qjtest::InspectedWidget box;
            return Find("comboBox", &box, 500) && box.text == QStringLiteral(" JPEG");
        },
        3000));

    // The chooser opens in the folder shown, and moves by its title strip.
    ASSERT_TRUE(ClickWidget("toolButton_change"));
    qjtest::InspectedWidget title, lookIn;
    ASSERT_TRUE(Find("folderChooserTitle", &title)) << "the folder chooser has no title strip";
    ASSERT_TRUE(Find("lookInCombo", &lookIn));
    EXPECT_EQ(lookIn.text, start);
    Screenshot(QStringLiteral("settings-folder-chooser"));
    const QPoint grip = Middle(title) - QPoint(title.w / 3, 0);
    Drag(grip, grip + QPoint(-120, 90));
    qjtest::InspectedWidget moved;
    ASSERT_TRUE(qjtest::WaitUntil([&] { return Find("folderChooserTitle", &moved, 500) && moved.x != title.x; }, 3000))
        << "the chooser did not move";
    EXPECT_EQ(QPoint(moved.x, moved.y), QPoint(title.x - 120, title.y + 90));

    const QString chosen = QString::fromStdString(home_.path()) + "/lesson shots";
    ASSERT_TRUE(QDir().mkpath(chosen));
    ASSERT_TRUE(ClickWidget("fileNameEdit"));
    Key("ctrl+a");
    // With the closing slash the completer has nothing to offer: Return chooses.
    Xdotool({"type", "--delay", "20", chosen.toStdString() + "/"});
    Key("Return");
    ASSERT_TRUE(qjtest::WaitUntil([&] { return !inspector_.Visible("folderChooserTitle"); }, 3000));
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] { return QSettings(IniPath(), QSettings::IniFormat).value("cutdirectory").toString() == chosen; }, 3000))
        << "the chosen folder was not kept";
    ASSERT_TRUE(ClickWidget("Btn_close"));

    OpenScreenshotTool();
    ASSERT_TRUE(ClickWidget("pushButton_screenshot"));
    const QString file = WaitForFile(chosen, QStringLiteral("*"));
    ASSERT_FALSE(file.isEmpty()) << "no screenshot in the chosen folder";
    EXPECT_EQ(QFileInfo(file).suffix(), QStringLiteral("jpeg"));
    EXPECT_EQ(QImageReader(file).format(), QByteArray("jpeg"));
    EXPECT_TRUE(QDir(desktopDir_).entryList(QDir::Files).isEmpty()) << "a screenshot still went to the desktop";
}

// A hot key another program holds when the board starts is shown as taken.
TEST_F(TeacherBoard, HotKeyHeldAtStartIsShownAsTaken) {
    qjtest::ForeignKeyGrab foreign("b", ControlMask);
    ASSERT_TRUE(foreign.ok());
    StartTarget();
    StartSession();
    StartBoard(1.0, true);
    OpenSettingsWindow();
    qjtest::InspectedWidget note, zoom;
    ASSERT_TRUE(Find("lineEdit_zoom", &zoom));
    EXPECT_EQ(zoom.text, QStringLiteral("Ctrl+B"));
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] { return Find("label_error", &note, 500) && note.text == QString::fromUtf8("快捷键已占用"); }, 3000))
        << "the settings window does not say the magnifier's key is taken";
    Screenshot(QStringLiteral("settings-key-taken"));
    // It stays said, also after a passing message has had its second: the
    // key does nothing as long as it is taken.
    ASSERT_TRUE(ClickWidget("lineEdit_timer"));
    Key("a");
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] { return Find("label_error", &note, 500) && note.text == QString::fromUtf8("快捷键不支持单独数字或者字母!"); },
        3000));
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] { return Find("label_error", &note, 500) && note.text == QString::fromUtf8("快捷键已占用"); }, 5000))
        << "the taken key is no longer said: " << note.text.toStdString();
}

// A save that fails says so by the selection and leaves the clipboard as it was.
TEST_F(TeacherBoard, FailedSaveIsShownByTheSelectionAndLeavesTheClipboard) {
    const QString blocker = QString::fromStdString(home_.path()) + "/a file";
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    WriteIni("cutdirectory", blocker + "/shots");
    StartTarget();
    StartSession();
    StartBoard(1.0, true);
    target_->WriteLine("copy 10 10");
    std::string line;
    ASSERT_TRUE(target_->WaitForPrefix("copied ", line, 5000));

    OpenScreenshotTool();
    ASSERT_TRUE(ClickWidget("pushButton_screenshot"));
    qjtest::InspectedWidget error, save;
    ASSERT_TRUE(Find("label_screenshot_error", &error)) << "a failed save says nothing";
    ASSERT_TRUE(Find("pushButton_screenshot", &save));
    Screenshot(QStringLiteral("screenshot-save-failed"));
    // By the selection (811,391)-(1110,690) and its buttons, not in a corner.
    const QRect label = OnScreen(error);
    EXPECT_GT(label.top(), 690);
    EXPECT_LT(label.top(), 690 + 150);
    EXPECT_GT(label.right(), 811);
    EXPECT_LT(label.right(), 1110 + 50);

    target_->WriteLine("clipboard");
    ASSERT_TRUE(target_->WaitForPrefix("clipboard ", line, 5000));
    EXPECT_EQ(line, "10 10") << "a failed save changed the clipboard";
}

}  // namespace

int main(int argc, char** argv) {
    return wbe2e::RunTests(argc, argv);
}

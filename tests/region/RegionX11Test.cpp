// The region selection as a user meets it on the test X server (with its
// window manager), driven only by X input: a drag moves and resizes the
// selection, a double click or the tool bar confirms, Esc abandons while the
// overlay holds the keyboard; a too small area is refused with a message;
// the frame around a chosen area leaves the area's pixels as they are and
// lets clicks in its middle reach the window below. Everything the user and
// the capture see is in the server's (device) pixels, so the same tests run
// where Qt scales the screen (ctest entries with QT_SCALE_FACTOR=1.5 and with
// 144 DPI).
#include <gtest/gtest.h>

#include <QPalette>
#include <QWidget>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QTimer>
#include <QSpinBox>
#include <QWindow>

#include <cmath>
#include <memory>
#include <vector>

#include "AreaItem.h"
#include "DialogTestApp.h"
#include "DesktopCaptureFactory.h"
#include "FrameCollector.h"
#include "MessageBoxDialog.h"
#include "PumpUntil.h"
#include "QssManager.h"
#include "RectSelectMenu.h"
#include "SelCallback.h"
#include "SelectWidget.h"
#include "Selector.h"
#include "SelectorLib.h"
// Last: they bring Xlib, whose macros would clash with the headers above.
#include "XDoTool.h"
#include "X11TestScene.h"

namespace {

using qjtest::CentreOf;
using qjtest::ClickAt;
using qjtest::Drag;
using qjtest::PumpFor;
using qjtest::PumpUntil;
using qjtest::Settled;
using qjtest::Snapshot;
using qjtest::XDo;

// The one QApplication of the binary, made before any test runs.
const auto* const kApp = dialogtest::App();

// Device pixels per logical pixel of this run.
double Ratio()
{
    return QGuiApplication::primaryScreen()->devicePixelRatio();
}

// Where the server shows a widget, in its own pixels.
QRect DeviceGeometry(QWidget* widget)
{
    QWidget* window = widget->window();
    const QPointF inWindow = QPointF(widget->mapTo(window, QPoint(0, 0))) * Ratio();
    return QRect(qjtest::ServerOrigin(window) + inWindow.toPoint(), widget->size() * Ratio());
}

// A picture of part of the screen as the host's capture takes it.
qjtest::CapturedPicture Grab(const QRect& rect)
{
    qjtest::FrameCollector collector;
    auto capturer = qjdc::CreateDesktopCapturer(1);
    capturer->SetCallback(&collector);
    qjdc::CaptureParams params;
    params.source = 0;
    params.fps = 20;
    params.left = rect.left();
    params.top = rect.top();
    params.right = rect.left() + rect.width();
    params.bottom = rect.top() + rect.height();
    params.captureCursor = false;
    EXPECT_EQ(capturer->Start(params), 0);
    // The second picture was grabbed after everything shown before this call.
    EXPECT_TRUE(collector.WaitForMore(2, 3000));
    capturer.reset();
    return collector.Last();
}

const uint32_t kFrameColour = (2u << 16) | (160u << 8) | 255u;

class Recorder : public SelCallback {
public:
    void OnAreaSelected(const QRect& rect) override { rects.push_back(rect); }
    std::vector<QRect> rects;
};

// Whether some other client can take the keyboard right now.
bool KeyboardIsFree()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const int result = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                                     CurrentTime);
    if (result == GrabSuccess)
        XUngrabKeyboard(display, CurrentTime);
    XCloseDisplay(display);
    return result == GrabSuccess;
}

class RegionX11Test : public ::testing::Test {
protected:
    // The program's windows take their sizes from the screen's density, as
    // its start-up sets it.
    void SetUp() override { g_dpiScale = GetDpiScale(); }

    // Asks for a selection and waits until its overlay is up and holds the keyboard.
    Selector* OpenOverlay(SelectorLib& lib, const QRect& start)
    {
        lib.Select(&recorder_, start, false);
        Selector* selector = nullptr;
        const bool up = PumpUntil(
            [&] {
                selector = lib.CurrentItem() ? lib.CurrentItem()->GetSelector() : nullptr;
                return selector && selector->isVisible() && selector->windowHandle() &&
                       selector->windowHandle()->isExposed() && selector->HasKeyboardGrab();
            },
            5000);
        return up ? selector : nullptr;
    }

    Recorder recorder_;
};

TEST_F(RegionX11Test, DragsMoveAndResizeTheSelectionAndADoubleClickConfirmsIt)
{
    // Something on the screen to freeze: a pattern window.
    qjtest::X11TestScene scene;
    ASSERT_TRUE(scene.ok());
    const Window pattern = scene.CreateWindow(100, 100, 900, 700, true);
    ASSERT_TRUE(scene.MapAndWait(pattern));

    SelectorLib lib;
    Selector* selector = OpenOverlay(lib, QRect(200, 150, 400, 300));
    ASSERT_TRUE(selector);
    EXPECT_EQ(DeviceGeometry(selector), QRect(0, 0, 1920, 1080)) << "the overlay covers the whole screen, no more";
    // The selection shows the frozen screen as it was, the rest is dimmed.
    qjtest::PaintShownWindowsNow();
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    EXPECT_EQ(shown.pixel(300, 250) & 0xFFFFFF, qjtest::PatternPixel(200, 150));
    EXPECT_NE(shown.pixel(150, 120) & 0xFFFFFF, qjtest::PatternPixel(50, 20));
    EXPECT_EQ(selector->Selection(), QRectF(200, 150, 400, 300));

    ASSERT_TRUE(Drag({400, 300}, {450, 340}));
    ASSERT_TRUE(PumpUntil([&] { return selector->Selection() == QRectF(250, 190, 400, 300); }, 3000))
        << "moved to " << selector->Selection().x() << "," << selector->Selection().y();

    // The bottom-right corner of the moved selection.
    ASSERT_TRUE(Drag({650, 490}, {700, 520}));
    ASSERT_TRUE(PumpUntil([&] { return selector->Selection() == QRectF(250, 190, 450, 330); }, 3000))
        << "resized to " << selector->Selection().width() << "x" << selector->Selection().height();

    EXPECT_TRUE(recorder_.rects.empty());

    Snapshot("region-overlay");

    // The tool bar follows: right-aligned below the selection, 4 logical
    // pixels away (a rounded pixel either way on a scaled screen), and shows
    // the selection's size as the label does.
    RectSelectMenu* bar = selector->Menu();
    const QRect barOnScreen = DeviceGeometry(bar);
    EXPECT_LE(std::abs(barOnScreen.right() + 1 - (700 - 4 * Ratio())), Ratio() + 1) << barOnScreen.right();
    EXPECT_LE(std::abs(barOnScreen.top() - (520 + 4 * Ratio())), Ratio() + 1) << barOnScreen.top();
    EXPECT_EQ(bar->findChild<QSpinBox*>("spinBox_width")->value(), 450);
    EXPECT_EQ(bar->findChild<QSpinBox*>("spinBox_height")->value(), 330);

    // A double click anywhere, here outside the selection, confirms it.
    ASSERT_TRUE(ClickAt({1700, 100}, 2));
    ASSERT_TRUE(PumpUntil([&] { return !recorder_.rects.empty(); }, 3000));
    EXPECT_EQ(recorder_.rects.back(), QRect(250, 190, 450, 330));
    EXPECT_FALSE(selector->isVisible());
    EXPECT_TRUE(KeyboardIsFree()) << "the overlay let go of the keyboard";
    EXPECT_EQ(lib.GetRect(), QRect(250, 190, 450, 330)) << "the chosen area is framed";
    ASSERT_TRUE(lib.CurrentItem()->GetFrame());
    EXPECT_TRUE(lib.CurrentItem()->GetFrame()->isVisible());
}

// A drag that begins outside the selection draws a new one, whichever way it
// goes; a click outside keeps the selection, and a double click confirms it.
TEST_F(RegionX11Test, ADragOutsideTheSelectionDrawsANewOne)
{
    SelectorLib lib;
    Selector* selector = OpenOverlay(lib, QRect(200, 150, 400, 300));
    ASSERT_TRUE(selector);

    ASSERT_TRUE(Drag({900, 500}, {1300, 800}));
    ASSERT_TRUE(PumpUntil([&] { return selector->Selection() == QRectF(900, 500, 400, 300); }, 3000))
        << "drawn down and right: " << selector->Selection().x() << "," << selector->Selection().y() << " "
        << selector->Selection().width() << "x" << selector->Selection().height();
    // Up and left, from outside the new one.
    ASSERT_TRUE(Drag({800, 450}, {300, 200}));
    ASSERT_TRUE(PumpUntil([&] { return selector->Selection() == QRectF(300, 200, 500, 250); }, 3000))
        << "drawn up and left: " << selector->Selection().x() << "," << selector->Selection().y() << " "
        << selector->Selection().width() << "x" << selector->Selection().height();
    Snapshot("region-drawn");
    // The size tool bar follows the new selection.
    EXPECT_EQ(selector->Menu()->findChild<QSpinBox*>("spinBox_width")->value(), 500);
    EXPECT_EQ(selector->Menu()->findChild<QSpinBox*>("spinBox_height")->value(), 250);

    ASSERT_TRUE(ClickAt({1600, 950}));
    qjtest::HandleXEvents();
    EXPECT_EQ(selector->Selection(), QRectF(300, 200, 500, 250)) << "a click outside drew something";
    EXPECT_TRUE(recorder_.rects.empty());

    ASSERT_TRUE(ClickAt({1700, 100}, 2));
    ASSERT_TRUE(PumpUntil([&] { return !recorder_.rects.empty(); }, 3000));
    EXPECT_EQ(recorder_.rects.back(), QRect(300, 200, 500, 250));
}

TEST_F(RegionX11Test, EscAbandonsWithAnEmptyRectangleWhileAnotherWindowIsActive)
{
    // A managed window holds the focus, as the program being shared would.
    QLabel other(QStringLiteral("another program"));
    other.resize(300, 120);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return other.isActiveWindow(); }, 5000));

    SelectorLib lib;
    lib.Select(&recorder_, QRect(300, 300, 200, 200), true);
    QPointer<SelectWidget> earlierFrame = lib.CurrentItem()->GetFrame();
    ASSERT_TRUE(earlierFrame);
    recorder_.rects.clear();

    Selector* selector = OpenOverlay(lib, QRect(300, 300, 200, 200));
    ASSERT_TRUE(selector);
    EXPECT_FALSE(earlierFrame) << "a new request removes the earlier frame at once";
    EXPECT_FALSE(KeyboardIsFree()) << "the overlay holds the keyboard while shown";

    ASSERT_TRUE(XDo({"key", "Escape"}));
    ASSERT_TRUE(PumpUntil([&] { return !recorder_.rects.empty(); }, 3000));
    EXPECT_EQ(recorder_.rects, std::vector<QRect>{QRect()});
    EXPECT_TRUE(recorder_.rects.back().isEmpty());
    EXPECT_FALSE(selector->isVisible());
    EXPECT_TRUE(lib.GetRect().isNull()) << "no frame after Esc";
    EXPECT_TRUE(KeyboardIsFree());
}

TEST_F(RegionX11Test, ToolBarPresetResizesAndItsOkConfirms)
{
    SelectorLib lib;
    Selector* selector = OpenOverlay(lib, QRect(100, 100, 400, 300));
    ASSERT_TRUE(selector);
    RectSelectMenu* bar = selector->Menu();
    auto* presets = bar->findChild<QComboBox*>("comboBox_size");
    ASSERT_TRUE(presets);
    const int index = presets->findText("1280x720");
    ASSERT_GT(index, 0);

    ASSERT_TRUE(ClickAt(CentreOf(presets)));
    QAbstractItemView* view = presets->view();
    ASSERT_TRUE(PumpUntil([&] { return view->isVisible(); }, 3000));
    ASSERT_TRUE(Settled(view->window()));
    const QRect item = view->visualRect(presets->model()->index(index, 0));
    const QPoint itemCentre = CentreOf(view->viewport(), item);
    ASSERT_TRUE(ClickAt(itemCentre)) << itemCentre.x() << "," << itemCentre.y();
    ASSERT_TRUE(PumpUntil([&] { return selector->Selection() == QRectF(100, 100, 1280, 720); }, 3000))
        << selector->Selection().width() << "x" << selector->Selection().height();

    auto* ok = bar->findChild<QToolButton*>("toolButton_ok");
    ASSERT_TRUE(ok);
    ASSERT_TRUE(ClickAt(CentreOf(ok)));
    ASSERT_TRUE(PumpUntil([&] { return !recorder_.rects.empty(); }, 3000));
    EXPECT_EQ(recorder_.rects.back(), QRect(100, 100, 1280, 720));
}

// A selection at the bottom edge of the screen: its tool bar moves inside it
// and stays whole on the screen, where a click reaches its OK.
TEST_F(RegionX11Test, ToolBarOfASelectionAtTheBottomEdgeStaysOnTheScreen)
{
    SelectorLib lib;
    const QRect start(600, 1080 - 240, 800, 240);
    Selector* selector = OpenOverlay(lib, start);
    ASSERT_TRUE(selector);
    EXPECT_EQ(DeviceGeometry(selector), QRect(0, 0, 1920, 1080));
    RectSelectMenu* bar = selector->Menu();
    const QRect onScreen = DeviceGeometry(bar);
    EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(onScreen)) << onScreen.x() << "," << onScreen.y();
    EXPECT_TRUE(onScreen.top() > start.top() && onScreen.bottom() <= start.bottom()) << "inside the selection's bottom edge";
    Snapshot("region-bottom-edge");
    auto* ok = bar->findChild<QToolButton*>("toolButton_ok");
    ASSERT_TRUE(ClickAt(CentreOf(ok)));
    ASSERT_TRUE(PumpUntil([&] { return !recorder_.rects.empty(); }, 3000));
    EXPECT_EQ(recorder_.rects.back(), start);
}

// Typing a size: the width, Tab to the height, its number, Return. The keys
// stay in the tool bar's fields, the selection takes the size typed (device
// pixels, as the label shows), and the preset list says "自定义" once the
// size is no preset's.
TEST_F(RegionX11Test, TypedSizeGoesFromFieldToFieldAndResizes)
{
    SelectorLib lib;
    Selector* selector = OpenOverlay(lib, QRect(300, 200, 720, 480));
    ASSERT_TRUE(selector);
    RectSelectMenu* bar = selector->Menu();
    auto* width = bar->findChild<QSpinBox*>("spinBox_width");
    auto* height = bar->findChild<QSpinBox*>("spinBox_height");
    auto* presets = bar->findChild<QComboBox*>("comboBox_size");
    ASSERT_TRUE(width && height && presets);
    EXPECT_EQ(width->value(), 720);
    EXPECT_EQ(height->value(), 480);
    EXPECT_EQ(presets->currentText(), "720x480");

    ASSERT_TRUE(ClickAt(CentreOf(width)));
    ASSERT_TRUE(PumpUntil([&] { return width->hasFocus(); }, 3000));
    ASSERT_TRUE(XDo({"key", "ctrl+a"}));
    ASSERT_TRUE(XDo({"type", "--delay", "40", "801"}));
    ASSERT_TRUE(XDo({"key", "Tab"}));
    ASSERT_TRUE(PumpUntil([&] { return selector->Selection().width() == 801; }, 3000))
        << selector->Selection().width();
    EXPECT_TRUE(PumpUntil([&] { return height->hasFocus(); }, 3000)) << "Tab leads to the height";
    ASSERT_TRUE(XDo({"key", "ctrl+a"}));
    ASSERT_TRUE(XDo({"type", "--delay", "40", "601"}));
    ASSERT_TRUE(XDo({"key", "Return"}));
    ASSERT_TRUE(PumpUntil([&] { return selector->Selection() == QRectF(300, 200, 801, 601); }, 3000))
        << selector->Selection().width() << "x" << selector->Selection().height();
    EXPECT_TRUE(height->hasFocus()) << "the field keeps the keys after Return";
    EXPECT_EQ(presets->currentIndex(), 0) << presets->currentText().toStdString();
    Snapshot("region-typed-size");

    // Esc still abandons from inside a field.
    ASSERT_TRUE(XDo({"key", "Escape"}));
    ASSERT_TRUE(PumpUntil([&] { return !recorder_.rects.empty(); }, 3000));
    EXPECT_TRUE(recorder_.rects.back().isEmpty());
}

// Runs on the two-monitor server of the entry region_x11_tests_two_monitors.
TEST_F(RegionX11Test, OverlaySpansEveryMonitor)
{
    if (QGuiApplication::screens().size() < 2)
        GTEST_SKIP() << "this display has one monitor; the two-monitor entry runs this test";
    SelectorLib lib;
    Selector* selector = OpenOverlay(lib, QRect(2000, 100, 400, 300));
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->geometry(), QRect(0, 0, 3840, 1080));
    auto* presets = selector->Menu()->findChild<QComboBox*>("comboBox_size");
    EXPECT_EQ(presets->count(), 5) << "every preset fits two monitors";
    ASSERT_TRUE(Drag({2200, 250}, {2100, 250}));
    ASSERT_TRUE(PumpUntil([&] { return selector->Selection() == QRectF(1900, 100, 400, 300); }, 3000));
    ASSERT_TRUE(ClickAt({2000, 200}, 2));
    ASSERT_TRUE(PumpUntil([&] { return !recorder_.rects.empty(); }, 3000));
    EXPECT_EQ(recorder_.rects.back(), QRect(1900, 100, 400, 300)) << "across the monitors' border";
}

// Confirmed rectangles below 64 pixels (after rounding down to even) are
// refused with the program's message box; the caller hears an empty one.
struct ConfirmCase {
    QRect confirmed;
    QRect framed;  // null when refused
    const char* shownSize;
};

class ConfirmTable : public RegionX11Test, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmTable, AcceptsOrRefusesBySize)
{
    const ConfirmCase& c = GetParam();
    AreaItem item(&recorder_, QRect(), SelectorLib::kFrameRaisePeriodMs);
    QString message;
    bool boxAnswered = false;
    if (c.framed.isNull()) {
        // The refusal is modal: answer it by X input from inside its loop.
        QTimer::singleShot(0, [&] {
            MessageBoxDialog* box = nullptr;
            PumpUntil(
                [&] {
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (auto* found = qobject_cast<MessageBoxDialog*>(w); found && found->isVisible())
                            box = found;
                    return box != nullptr;
                },
                5000);
            if (!box || !Settled(box))
                return;
            for (QLabel* label : box->findChildren<QLabel*>())
                message += label->text();
            Snapshot("region-refusal");
            if (auto* ok = box->findChild<QPushButton*>("pushButton_ok"))
                boxAnswered = ClickAt(CentreOf(ok)) && PumpUntil([&] { return !box->isVisible(); }, 3000);
            // A box the click did not close fails the test instead of hanging it.
            if (box->isVisible())
                box->done(0);
        });
    }
    item.finishshot(c.confirmed);
    if (c.framed.isNull()) {
        EXPECT_TRUE(boxAnswered);
        EXPECT_TRUE(message.contains(QString::fromUtf8("不能小于 64 个像素"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.shownSize))) << message.toStdString();
        EXPECT_EQ(recorder_.rects, std::vector<QRect>{QRect()});
        EXPECT_EQ(item.GetFrame(), nullptr);
    } else {
        EXPECT_EQ(recorder_.rects, std::vector<QRect>{c.framed});
        ASSERT_TRUE(item.GetFrame());
        EXPECT_EQ(item.FrameRect(), c.framed);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConfirmTable,
                         ::testing::Values(ConfirmCase{QRect(10, 20, 64, 64), QRect(10, 20, 64, 64), ""},
                                           ConfirmCase{QRect(10, 20, 65, 65), QRect(10, 20, 64, 64), ""},
                                           ConfirmCase{QRect(10, 20, 63, 200), QRect(), "[62x200]"},
                                           ConfirmCase{QRect(10, 20, 62, 200), QRect(), "[62x200]"}));

// The frame: the pixels of the area it marks stay exactly as they are, the
// frame itself shows outside them, and clicks in its middle reach the window
// below while a release on its outline reports the area again.
TEST_F(RegionX11Test, FrameLeavesTheAreaUntouchedAndClickable)
{
    qjtest::X11TestScene scene;
    ASSERT_TRUE(scene.ok());
    const Window below = scene.CreateWindow(400, 300, 500, 400, true);
    XSelectInput(scene.display(), below, ButtonPressMask);
    ASSERT_TRUE(scene.MapAndWait(below));
    const QRect area(450, 350, 300, 200);

    const qjtest::CapturedPicture before = Grab(area);
    ASSERT_EQ(before.width, 300);
    ASSERT_EQ(before.Rgb(10, 10), qjtest::PatternPixel(60, 60));

    SelectorLib lib;
    lib.Select(&recorder_, area, true);
    SelectWidget* frame = lib.CurrentItem()->GetFrame();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(PumpUntil([&] { return frame->windowHandle() && frame->windowHandle()->isExposed(); }, 5000));
    qjtest::PaintShownWindowsNow();
    EXPECT_EQ(recorder_.rects, std::vector<QRect>{area});
    EXPECT_EQ(lib.GetRect(), area);
    const QRect window = DeviceGeometry(frame);
    EXPECT_TRUE(window.adjusted(6, 6, -6, -6).contains(area)) << "the window reaches round the area";
    if (Ratio() == 1.0) {
        EXPECT_EQ(frame->geometry(), area.adjusted(-6, -6, 6, 6));
    }
    Snapshot("region-frame");

    const qjtest::CapturedPicture with = Grab(area);
    ASSERT_EQ(with.width, before.width);
    ASSERT_EQ(with.height, before.height);
    EXPECT_TRUE(with.pixels == before.pixels) << "the frame covers shared pixels";

    // The frame is there, just outside: its corner marks and dashes.
    const qjtest::CapturedPicture band = Grab(window);
    EXPECT_EQ(band.Rgb(0, 0), kFrameColour);
    EXPECT_EQ(band.Rgb(2, 30), kFrameColour);
    // The dashed outline runs along every side, with gaps.
    const int outline = static_cast<int>(5 * Ratio());
    struct Side {
        const char* name;
        int x, y, dx, dy, length;
    };
    const Side sides[] = {
        {"top", 0, outline, 1, 0, band.width},
        {"bottom", 0, band.height - 1 - outline, 1, 0, band.width},
        {"left", outline, 0, 0, 1, band.height},
        {"right", band.width - 1 - outline, 0, 0, 1, band.height},
    };
    const int skip = static_cast<int>(50 * Ratio());
    for (const Side& side : sides) {
        int dashPixels = 0, along = 0;
        for (int i = skip; i < side.length - skip; ++i, ++along)
            dashPixels += band.Rgb(side.x + side.dx * i, side.y + side.dy * i) == kFrameColour;
        EXPECT_GT(dashPixels, along / 5) << "the dashed outline is drawn: " << side.name;
        EXPECT_LT(dashPixels, along) << "with gaps: " << side.name;
    }

    // A click in the middle reaches the window below.
    XSync(scene.display(), True);
    ASSERT_TRUE(ClickAt(area.center()));
    XEvent event;
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] {
            XSync(scene.display(), False);
            return XCheckTypedWindowEvent(scene.display(), below, ButtonPress, &event) == True;
        },
        3000))
        << "the click did not reach the window below the frame";

    // A release on a corner mark goes to the frame: the area is reported again.
    ASSERT_TRUE(ClickAt(window.topLeft() + QPoint(2, static_cast<int>(20 * Ratio()))));
    ASSERT_TRUE(PumpUntil([&] { return recorder_.rects.size() == 2; }, 3000));
    EXPECT_EQ(recorder_.rects.back(), area);
    XSync(scene.display(), False);
    EXPECT_FALSE(XCheckTypedWindowEvent(scene.display(), below, ButtonPress, &event));
}

// The frame raises itself over other programs' windows, but every window of the
// program itself (the source chooser, a dialog, a notice) stays above it: where one
// lies over the frame, the frame has no pixels.
TEST_F(RegionX11Test, TheProgramsOwnWindowsStayAboveTheFrame)
{
    const QRect area(450, 350, 300, 200);
    SelectorLib lib;
    lib.Select(&recorder_, area, true);
    SelectWidget* frame = lib.CurrentItem()->GetFrame();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(PumpUntil([&] { return frame->windowHandle() && frame->windowHandle()->isExposed(); }, 5000));

    // A window of the program over the frame's top left corner, shown after it.
    QWidget dialog(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    dialog.setAutoFillBackground(true);
    QPalette palette = dialog.palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 255));
    dialog.setPalette(palette);
    const QRect frameWindow = frame->geometry();
    dialog.setGeometry(QRect(frameWindow.topLeft() - QPoint(40, 40), QSize(200, 150)));
    dialog.show();
    ASSERT_TRUE(PumpUntil([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }, 5000));
    // The frame's own raise, as its timer does.
    frame->raise();
    qjtest::PaintShownWindowsNow();
    const QRect covered = DeviceGeometry(&dialog);
    bool clear = false;
    ASSERT_TRUE(PumpUntil(
        [&] {
            const qjtest::CapturedPicture under = Grab(covered.adjusted(2, 2, -2, -2));
            clear = true;
            for (int y = 0; y < under.height && clear; ++y)
                for (int x = 0; x < under.width && clear; ++x)
                    clear = under.Rgb(x, y) != kFrameColour;
            return clear;
        },
        5000))
        << "the frame is drawn over the program's own window";
    Snapshot("region-frame-under-dialog");

    // Away again, the frame is whole where the window was.
    dialog.hide();
    frame->raise();
    ASSERT_TRUE(PumpUntil(
        [&] { return Grab(DeviceGeometry(frame)).Rgb(0, 0) == kFrameColour; }, 5000))
        << "the frame's corner did not come back";
}

// Areas whose edges fall between logical pixels on a scaled screen: the frame
// still keeps off every one of their pixels, and shows right beside each edge.
TEST_F(RegionX11Test, FrameKeepsOffAreasWhoseEdgesFallBetweenLogicalPixels)
{
    qjtest::X11TestScene scene;
    ASSERT_TRUE(scene.ok());
    const Window below = scene.CreateWindow(400, 300, 500, 400, true);
    ASSERT_TRUE(scene.MapAndWait(below));
    for (const QRect odd : {QRect(451, 351, 301, 201), QRect(452, 349, 299, 203)}) {
        const qjtest::CapturedPicture clean = Grab(odd.adjusted(-1, -1, 1, 1));
        SelectorLib lib;
        lib.Select(&recorder_, odd, true);
        SelectWidget* oddFrame = lib.CurrentItem()->GetFrame();
        ASSERT_TRUE(oddFrame);
        ASSERT_TRUE(PumpUntil([&] { return oddFrame->windowHandle() && oddFrame->windowHandle()->isExposed(); }, 5000));
        qjtest::PaintShownWindowsNow();
        const qjtest::CapturedPicture framed = Grab(odd);
        ASSERT_EQ(framed.width, odd.width());
        int covered = 0;
        for (int y = 0; y < framed.height; ++y)
            for (int x = 0; x < framed.width; ++x)
                covered += framed.Rgb(x, y) != clean.Rgb(x + 1, y + 1);
        EXPECT_EQ(covered, 0) << "the frame covers shared pixels of " << odd.x() << "," << odd.y() << " "
                              << odd.width() << "x" << odd.height();
        // Within a few device pixels outside each edge, the frame's colour.
        const qjtest::CapturedPicture around = Grab(odd.adjusted(-12, -12, 12, 12));
        auto frameNear = [&](int x0, int y0, int x1, int y1) {
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    if (around.Rgb(x, y) == kFrameColour)
                        return true;
            return false;
        };
        const int w = around.width, h = around.height;
        EXPECT_TRUE(frameNear(0, 0, 11, h - 1)) << "left of " << odd.x();
        EXPECT_TRUE(frameNear(w - 12, 0, w - 1, h - 1)) << "right of " << odd.x();
        EXPECT_TRUE(frameNear(0, 0, w - 1, 11)) << "above " << odd.y();
        EXPECT_TRUE(frameNear(0, h - 12, w - 1, h - 1)) << "below " << odd.y();
    }
}

}  // namespace

// The region selection as a user meets it on the test X server (with its
// window manager), driven only by X input: a drag moves and resizes the
// selection, a double click or the tool bar confirms, Esc abandons while the
// overlay holds the keyboard; a too small area is refused with a message;
// the frame around a chosen area leaves the area's pixels as they are and
// lets clicks in its middle reach the window below.
#include <gtest/gtest.h>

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
#include <QWindow>

#include <memory>
#include <vector>

#include "AreaItem.h"
#include "DialogTestApp.h"
#include "DesktopCaptureFactory.h"
#include "FrameCollector.h"
#include "MessageBoxDialog.h"
#include "PumpUntil.h"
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
    EXPECT_EQ(selector->geometry(), QRect(0, 0, 1920, 1080)) << "the overlay covers the whole screen";
    // The selection shows the frozen screen as it was, the rest is dimmed.
    PumpFor(100);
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

    // A drag that starts outside the selection changes nothing.
    ASSERT_TRUE(Drag({1500, 900}, {1400, 800}));
    PumpFor(100);
    EXPECT_EQ(selector->Selection(), QRectF(250, 190, 450, 330));
    EXPECT_TRUE(recorder_.rects.empty());

    Snapshot("region-overlay");

    // The tool bar follows: right-aligned below the selection.
    RectSelectMenu* bar = selector->Menu();
    EXPECT_EQ(bar->geometry().topRight(), QPoint(700 - 4 - 1, 520 + 4));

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

    auto grab = [](const QRect& rect) {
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
    };
    const qjtest::CapturedPicture before = grab(area);
    ASSERT_EQ(before.width, 300);
    ASSERT_EQ(before.Rgb(10, 10), qjtest::PatternPixel(60, 60));

    SelectorLib lib;
    lib.Select(&recorder_, area, true);
    SelectWidget* frame = lib.CurrentItem()->GetFrame();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(PumpUntil([&] { return frame->windowHandle() && frame->windowHandle()->isExposed(); }, 5000));
    PumpFor(200);
    EXPECT_EQ(recorder_.rects, std::vector<QRect>{area});
    EXPECT_EQ(frame->geometry(), area.adjusted(-6, -6, 6, 6));
    EXPECT_EQ(lib.GetRect(), area);
    Snapshot("region-frame");

    const qjtest::CapturedPicture with = grab(area);
    ASSERT_EQ(with.width, before.width);
    ASSERT_EQ(with.height, before.height);
    EXPECT_TRUE(with.pixels == before.pixels) << "the frame covers shared pixels";

    // The frame is there, just outside: its corner marks and dashes.
    const qjtest::CapturedPicture band = grab(area.adjusted(-6, -6, 6, 6));
    const uint32_t frameColour = (2u << 16) | (160u << 8) | 255u;
    EXPECT_EQ(band.Rgb(0, 0), frameColour);
    EXPECT_EQ(band.Rgb(2, 30), frameColour);
    int dashPixels = 0;
    for (int x = 50; x < band.width - 50; ++x)
        dashPixels += band.Rgb(x, 4) == frameColour;
    EXPECT_GT(dashPixels, 20) << "the dashed outline is drawn";
    EXPECT_LT(dashPixels, band.width - 100) << "with gaps";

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
    ASSERT_TRUE(ClickAt(area.topLeft() + QPoint(-4, 10)));
    ASSERT_TRUE(PumpUntil([&] { return recorder_.rects.size() == 2; }, 3000));
    EXPECT_EQ(recorder_.rects.back(), area);
    XSync(scene.display(), False);
    EXPECT_FALSE(XCheckTypedWindowEvent(scene.display(), below, ButtonPress, &event));
}

}  // namespace

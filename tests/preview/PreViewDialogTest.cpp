// The share-source chooser as a host uses it on the test X server (with its
// window manager), driven by X input: the whole desktop, a window (never one
// of this program's own or a minimised one) and an area picked and shared,
// each reporting the source the session will capture; the live preview shows
// the choice; a large picture asks first; cancelling brings a shared area's
// frame back. Runs under the real module bridge with a stand-in chrome.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <memory>
#include <vector>

#include "AreaItem.h"
#include "BridgeModuleTest.h"
#include "MessageBoxDialog.h"
#include "OpenGLWidget.h"
#include "PainterWidget.h"
#include "PreViewDialog.h"
#include "PumpUntil.h"
#include "SelectWidget.h"
#include "Selector.h"
#include "SelectorLib.h"
#include "ScreenEnumeration.h"
#include "SettingsUtil.h"
#include "corelink.h"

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

// The scale of this run: QT_FONT_DPI / 96, as the program computes it at start.
double RunScale()
{
    // An unset or non-numeric QT_FONT_DPI reads as 0 and gives a scale of 1.0. For example, 144
    // gives 144 / 96 = 1.5.
    const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

class PreViewDialogTest : public dialogtest::BridgeModuleTest {
protected:
    PreViewDialogTest() : BridgeModuleTest(RunScale()) {}

    void SetUp() override
    {
        BridgeModuleTest::SetUp();
        // Without an X display the scene cannot work, so every test stops here. OpenGL is off by
        // default so that the preview draws in widget_painter, which PreviewCoverage looks for
        // first. Tests that want the other renderer set it again.
        ASSERT_TRUE(scene_.ok());
        SettingsSetBool(CD->settings, "Video.OpenGL", false);
    }

    // A patterned desktop under every other window, for the preview to show.
    void ShowBackdrop()
    {
        // The window covers the one 1920 x 1080 monitor. It is lowered beneath every other window
        // so it never hides the chooser. XSync makes the server apply the raise order before the
        // chooser opens.
        const Window backdrop = scene_.CreateWindow(0, 0, 1920, 1080, true);
        ASSERT_TRUE(scene_.MapAndWait(backdrop));
        XLowerWindow(scene_.display(), backdrop);
        XSync(scene_.display(), False);
    }

    // Builds the chooser as the application does when hosting starts.
    PreViewDialog* OpenChooser()
    {
        // The dialog belongs to the fixture, so it lives until the test ends. The spy is attached
        // before RefreshSource and show, so a SourceChanged sent by either is still counted.
        dialog_ = std::make_unique<PreViewDialog>(ProgramSettings(CD->settings));
        changed_ = std::make_unique<QSignalSpy>(dialog_.get(), &PreViewDialog::SourceChanged);
        dialog_->RefreshSource();
        dialog_->show();
        // Returns null when the dialog does not settle on screen, and tests assert on that.
        return Settled(dialog_.get()) ? dialog_.get() : nullptr;
    }

    QWidget* Child(const char* name) { return dialog_->findChild<QWidget*>(QString::fromLatin1(name)); }
    QComboBox* List(const char* name) { return dialog_->findChild<QComboBox*>(QString::fromLatin1(name)); }

    bool ClickChild(const char* name)
    {
        // A hidden child fails here instead of being clicked at the position it would have, which
        // could hit some other window.
        QWidget* child = Child(name);
        return child && child->isVisible() && ClickAt(CentreOf(child));
    }

    // Opens a list and clicks its entry with that text.
    bool PickFromList(QComboBox* list, const QString& text)
    {
        const int index = list->findText(text);
        // The entry is looked up before the list is opened, so text that is not in the list fails
        // without leaving a popup open.
        if (index < 0 || !ClickAt(CentreOf(list)))
            return false;
        QAbstractItemView* view = list->view();
        if (!PumpUntil([&] { return view->isVisible(); }, 3000) || !Settled(view->window()))
            return false;
        // Scrolling first brings the entry into view. processEvents lets the view lay itself out,
        // so visualRect gives the position where it is now drawn.
        view->scrollTo(list->model()->index(index, 0));
        QCoreApplication::processEvents();
        const QRect item = view->visualRect(list->model()->index(index, 0));
        return ClickAt(CentreOf(view->viewport(), item)) && PumpUntil([&] { return !view->isVisible(); }, 3000);
    }

    // Share of the preview's pixels that are not black, read from the screen.
    double PreviewCoverage()
    {
        QWidget* view = Child("widget_painter");
        if (!view || !view->isVisible())
            view = Child("widget_opengl");
        // ServerOrigin plus the view's offset inside the dialog gives its top-left corner on the X
        // screen. Grabbing window 0 reads what the screen really shows there, rather than what the
        // widget believes it painted.
        const QPoint origin = qjtest::ServerOrigin(dialog_.get()) + view->mapTo(dialog_.get(), QPoint(0, 0));
        const QImage shown = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, origin.x(), origin.y(), view->width(), view->height())
                                 .toImage();
        int lit = 0, total = 0;
        // Samples every fourth pixel in each direction, one pixel in sixteen. For a 400 x 300 view
        // that is 100 x 75 = 7500 samples, and 5250 non-black samples give 0.7.
        for (int y = 0; y < shown.height(); y += 4) {
            for (int x = 0; x < shown.width(); x += 4) {
                ++total;
                // The mask drops the alpha byte, so only colour counts as lit.
                lit += (shown.pixel(x, y) & 0xFFFFFF) != 0;
            }
        }
        // An empty grab gives 0 rather than dividing by zero.
        return total ? double(lit) / total : 0.0;
    }

    struct Source {
        // Holds GetSource's return value, which is false while nothing has been shared. The other
        // fields hold what it writes.
        bool committed = false;
        int id = 0;
        qjdc::DesktopRect rect;
        bool isWindow = false;
    };
    Source Shared()
    {
        Source source;
        source.committed = dialog_->GetSource(&source.id, &source.rect, &source.isWindow);
        return source;
    }

    // Answers the chooser's own question box, once it shows, by X input from
    // inside its loop. A box still open after a while is closed, so a fault
    // fails the test instead of hanging it.
    void AnswerQuestionWith(const char* buttonName, QString* message)
    {
        // The question box is modal and runs its own event loop, so the answer must come from a
        // timer that fires inside that loop. Parenting the timer to the dialog ends it with the
        // dialog. It stops and deletes itself at the first visible box, so it answers only one.
        // Arm it before the click that opens the box.
        auto* poll = new QTimer(dialog_.get());
        QObject::connect(poll, &QTimer::timeout, [this, poll, buttonName, message] {
            auto* box = dialog_->findChild<MessageBoxDialog*>();
            if (!box || !box->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            if (Settled(box)) {
                for (QLabel* label : box->findChildren<QLabel*>())
                    *message += label->text();
                if (auto* button = box->findChild<QPushButton*>(QString::fromLatin1(buttonName)))
                    ClickAt(CentreOf(button)) && PumpUntil([&] { return !box->isVisible(); }, 3000);
            }
            // A box still open here, whether it did not settle or the button was missing or did
            // not close it, is closed with -1. The test then fails on its checks instead of
            // waiting forever.
            if (box->isVisible())
                box->done(-1);
        });
        poll->start(20);
    }

    // Members are destroyed in reverse order: the spy goes first, then the dialog it watches, and
    // the X scene last.
    qjtest::X11TestScene scene_;
    std::unique_ptr<PreViewDialog> dialog_;
    std::unique_ptr<QSignalSpy> changed_;
};

TEST_F(PreViewDialogTest, HandsItselfToTheChromeWithItsTitleBand)
{
    const double scale = RunScale();
    PreViewDialog dialog{ProgramSettings(CD->settings)};
    // The title band uses a truncating cast while the size uses qRound. At a scale of 1.25 the
    // band is 62 pixels and the dialog is 925 x 500.
    ExpectHandedOver(dialog, static_cast<int>(50 * scale), {});
    EXPECT_EQ(dialog.size(), QSize(qRound(740 * scale), qRound(400 * scale)));
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.findChild<QWidget*>("widget_preview_title")->height(), static_cast<int>(50 * scale));
    // GetSource accepts null outputs and reports false before anything is shared.
    EXPECT_FALSE(dialog.GetSource(nullptr, nullptr, nullptr)) << "nothing is shared before 共享";
}

TEST_F(PreViewDialogTest, PreviewUsesTheRendererTheProgramUses)
{
    for (bool openGl : {false, true}) {
        // The setting is changed before each dialog is built, and the dialog then uses the
        // matching renderer. With OpenGL on, no painter is shown, and with it off, no OpenGL
        // widget exists.
        SettingsSetBool(CD->settings, "Video.OpenGL", openGl);
        PreViewDialog dialog{ProgramSettings(CD->settings)};
        dialog.show();
        ASSERT_TRUE(Settled(&dialog));
        EXPECT_EQ(dialog.findChild<PainterWidget*>()->isVisible(), !openGl) << openGl;
        EXPECT_EQ(dialog.findChild<OpenGLWidget*>() != nullptr, openGl) << openGl;
    }
}

TEST_F(PreViewDialogTest, WholeDesktopIsPreviewedAndShared)
{
    ShowBackdrop();
    ASSERT_TRUE(OpenChooser());
    QComboBox* screens = List("comboBox_screen");
    // On one monitor the list holds only the whole desktop, whose data here is 0. On two monitors
    // the whole desktop is -1 instead.
    ASSERT_EQ(screens->count(), 1) << "one display: only the whole desktop";
    EXPECT_EQ(screens->itemText(0), QString::fromUtf8("全桌面"));
    EXPECT_EQ(screens->itemData(0).toInt(), 0);
    EXPECT_TRUE(screens->isVisible());
    EXPECT_FALSE(List("comboBox_window")->isVisible());
    EXPECT_TRUE(dialog_->IsPreviewing());
    // The backdrop fills the whole screen, so most of the preview should be lit.
    EXPECT_TRUE(PumpUntil([&] { return PreviewCoverage() > 0.7; }, 5000)) << "the preview shows the screen";
    Snapshot(QString("chooser-desktop-%1").arg(qRound(RunScale() * 100)));

    ASSERT_TRUE(ClickChild("pushButton_screen"));
    ASSERT_TRUE(ClickChild("pushButton_share"));
    ASSERT_TRUE(PumpUntil([&] { return changed_->count() == 1; }, 3000));
    EXPECT_FALSE(dialog_->isVisible());
    const Source shared = Shared();
    EXPECT_TRUE(shared.committed);
    EXPECT_EQ(shared.id, 0);
    // A shared whole desktop reports an empty rectangle with zero edges.
    EXPECT_TRUE(shared.rect.empty() && shared.rect.left == 0 && shared.rect.right == 0);
    EXPECT_FALSE(shared.isWindow);

    // The application stops the preview before it hides the chooser.
    dialog_->StopPreview();
    EXPECT_FALSE(dialog_->IsPreviewing());
}

// Runs on the two-monitor server of the entry preview_x11_tests_two_monitors.
TEST_F(PreViewDialogTest, DisplaysOfATwoMonitorDesktopArePickedAndShared)
{
    std::vector<int> displays;
    qjdc::GetScreenIndices(&displays);
    if (displays.size() < 2)
        GTEST_SKIP() << "this display has one monitor; the two-monitor entry runs this test";
    // A pattern on the right monitor only.
    const Window right = scene_.CreateWindow(1920, 0, 1920, 1080, true);
    ASSERT_TRUE(scene_.MapAndWait(right));
    XLowerWindow(scene_.display(), right);
    XSync(scene_.display(), False);

    ASSERT_TRUE(OpenChooser());
    QComboBox* screens = List("comboBox_screen");
    ASSERT_EQ(screens->count(), 3);
    const QStringList texts = {QString::fromUtf8("全桌面"), QString::fromUtf8("屏幕 1"), QString::fromUtf8("屏幕 2")};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(screens->itemText(i), texts[i]);
        // Item data is the row minus one: the whole desktop is -1, and the two displays are 0 and
        // 1.
        EXPECT_EQ(screens->itemData(i).toInt(), i - 1);
    }
    EXPECT_EQ(screens->currentIndex(), 1) << "the first display is preselected";
    EXPECT_EQ(dialog_->Pending().id, 0);

    ASSERT_TRUE(PickFromList(screens, texts[2]));
    EXPECT_EQ(dialog_->Pending().id, 1);
    EXPECT_TRUE(PumpUntil([&] { return PreviewCoverage() > 0.7; }, 5000)) << "the preview shows the right monitor";
    ASSERT_TRUE(ClickChild("pushButton_share"));
    ASSERT_TRUE(PumpUntil([&] { return changed_->count() == 1; }, 3000));
    EXPECT_EQ(Shared().id, 1);
    EXPECT_FALSE(Shared().isWindow);

    // Shown again during the session: the shared display is the one listed.
    dialog_->RefreshSource();
    dialog_->show();
    ASSERT_TRUE(Settled(dialog_.get()));
    EXPECT_EQ(screens->currentText(), texts[2]);
    EXPECT_EQ(dialog_->Pending().id, 1);

    // The whole desktop of two monitors is 3840 x 1080: the chooser asks first.
    ASSERT_TRUE(PickFromList(screens, texts[0]));
    // Choosing the whole desktop sets the pending id to -1 before anything is shared.
    EXPECT_EQ(dialog_->Pending().id, -1);
    // A preview picture of the new choice: the right monitor's pattern now fills only part of it.
    EXPECT_TRUE(PumpUntil([&] {
        const double lit = PreviewCoverage();
        // Across 3840 x 1080, the pattern of the right monitor lights about half the picture. The
        // 0.05 to 0.6 range tells this apart from the right monitor alone, which is above 0.7.
        return lit > 0.05 && lit < 0.6;
    }, 5000)) << "the preview shows the whole desktop";
    QString question;
    // Armed before the click, because the question opens inside the handling of 共享.
    AnswerQuestionWith("pushButton_ok", &question);
    ASSERT_TRUE(ClickChild("pushButton_share"));
    ASSERT_TRUE(PumpUntil([&] { return changed_->count() == 2; }, 5000));
    EXPECT_FALSE(question.isEmpty());
    EXPECT_EQ(Shared().id, -1) << "the whole desktop";
    EXPECT_TRUE(Shared().rect.empty());
}

TEST_F(PreViewDialogTest, WindowIsChosenFromOtherProgramsShownWindows)
{
    const Window target = scene_.CreateWindow(1100, 120, 640, 480, false);
    scene_.SetTitle(target, "Lesson slides");
    ASSERT_TRUE(scene_.MapAndWait(target));
    const Window minimised = scene_.CreateWindow(200, 700, 300, 200, false);
    scene_.SetTitle(minimised, "Minimised notes");
    ASSERT_TRUE(scene_.MapAndWait(minimised));
    // The window is mapped first and then iconified, so it existed and was shown before it was
    // minimised.
    ASSERT_TRUE(scene_.Iconify(minimised));
    // A window of this process itself, which the list must leave out.
    QLabel own(QStringLiteral("own window"));
    own.setWindowTitle(QStringLiteral("Own program window"));
    own.resize(300, 100);
    own.show();
    ASSERT_TRUE(Settled(&own));

    ASSERT_TRUE(OpenChooser());
    ASSERT_TRUE(ClickChild("pushButton_window"));
    QComboBox* windows = List("comboBox_window");
    ASSERT_TRUE(PumpUntil([&] { return windows->isVisible(); }, 3000));
    EXPECT_FALSE(List("comboBox_screen")->isVisible());
    EXPECT_GE(windows->findText("Lesson slides"), 0);
    EXPECT_LT(windows->findText("Minimised notes"), 0) << "minimised windows are not offered";
    EXPECT_LT(windows->findText("Own program window"), 0) << "the program's own windows are not offered";

    ASSERT_TRUE(PickFromList(windows, "Lesson slides"));
    EXPECT_EQ(dialog_->Pending().kind, PreViewDialog::kWindow);
    // For a window, the pending id is its X window id.
    EXPECT_EQ(dialog_->Pending().id, static_cast<int>(target));
    EXPECT_TRUE(PumpUntil([&] { return PreviewCoverage() > 0.5; }, 5000)) << "the preview shows the window";
    Snapshot(QString("chooser-window-%1").arg(qRound(RunScale() * 100)));

    ASSERT_TRUE(ClickChild("pushButton_share"));
    ASSERT_TRUE(PumpUntil([&] { return changed_->count() == 1; }, 3000));
    const Source shared = Shared();
    EXPECT_TRUE(shared.committed);
    EXPECT_EQ(shared.id, static_cast<int>(target));
    EXPECT_TRUE(shared.isWindow);
    EXPECT_TRUE(shared.rect.empty());
}

TEST_F(PreViewDialogTest, WithoutAnyOtherWindowTheWindowChoiceStopsThePreview)
{
    ASSERT_TRUE(OpenChooser());
    ASSERT_TRUE(dialog_->IsPreviewing());
    ASSERT_TRUE(ClickChild("pushButton_window"));
    // Processes the X events from the click, so the list is rebuilt from the windows that actually
    // exist.
    qjtest::HandleXEvents();
    EXPECT_EQ(List("comboBox_window")->count(), 0);
    EXPECT_FALSE(dialog_->IsPreviewing());
    // With no window to pick, the earlier display choice is kept, and the screen button is checked
    // again.
    EXPECT_EQ(dialog_->Pending().kind, PreViewDialog::kDisplay) << "the display stays the choice";
    EXPECT_TRUE(Child("pushButton_screen")->property("checked").toBool());
}

TEST_F(PreViewDialogTest, AreaIsSelectedOnTheScreenSharedAndFramed)
{
    ShowBackdrop();
    ASSERT_TRUE(OpenChooser());
    ASSERT_TRUE(ClickChild("pushButton_area"));

    // The chooser steps aside and the selection starts from the stored area.
    ASSERT_TRUE(PumpUntil([&] { return !dialog_->isVisible(); }, 3000));
    Selector* selector = nullptr;
    // The selector is the visible top-level widget that holds the keyboard grab. Polling is needed
    // because it appears only after the chooser hides.
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* s = qobject_cast<Selector*>(w); s && s->isVisible() && s->HasKeyboardGrab())
                    selector = s;
            return selector != nullptr;
        },
        5000));
    // On first use the selection starts at 100,100 with a size of 400 x 300, and that area is
    // written to SelectRect.
    EXPECT_EQ(selector->Selection(), QRectF(100, 100, 400, 300));
    EXPECT_EQ(SettingsGetRect(CD->settings, "SelectRect", QRect(), false), QRect(100, 100, 400, 300))
        << "the default area is stored on first use";

    // Dragging from (300, 250) to (350, 290) moves the area by 50, 40, which gives 150,140 with
    // the same size.
    ASSERT_TRUE(Drag({300, 250}, {350, 290}));
    ASSERT_TRUE(PumpUntil([&] { return selector->Selection() == QRectF(150, 140, 400, 300); }, 3000));
    // The point (320, 260) lies inside the moved area (150 to 550, 140 to 440), and this input
    // there ends the selection.
    ASSERT_TRUE(ClickAt({320, 260}, 2));

    // Back in the chooser, the area is the choice, previewed at a width and
    // height in whole groups of 8.
    ASSERT_TRUE(PumpUntil([&] { return dialog_->isVisible(); }, 3000));
    ASSERT_TRUE(Settled(dialog_.get()));
    EXPECT_EQ(dialog_->Pending().kind, PreViewDialog::kArea);
    // The area is stored as it was selected, 400 x 300, even though it is previewed at a height of
    // 296.
    EXPECT_EQ(SettingsGetRect(CD->settings, "SelectRect", QRect(), false), QRect(150, 140, 400, 300));
    EXPECT_TRUE(Child("pushButton_area")->property("checked").toBool());
    EXPECT_FALSE(List("comboBox_screen")->isVisible());
    EXPECT_FALSE(List("comboBox_window")->isVisible());
    EXPECT_TRUE(PumpUntil([&] { return PreviewCoverage() > 0.5; }, 5000)) << "the preview shows the area";
    Snapshot(QString("chooser-area-%1").arg(qRound(RunScale() * 100)));

    ASSERT_TRUE(ClickChild("pushButton_share"));
    ASSERT_TRUE(PumpUntil([&] { return changed_->count() == 1; }, 3000));
    const Source shared = Shared();
    EXPECT_TRUE(shared.committed);
    EXPECT_EQ(shared.id, 0);
    EXPECT_FALSE(shared.isWindow);
    EXPECT_EQ(shared.rect.left, 150);
    EXPECT_EQ(shared.rect.top, 140);
    EXPECT_EQ(shared.rect.right, 550);
    // 300 rounded down to a multiple of 8 is 296, so the bottom is 140 + 296 = 436. The width of
    // 400 is already a multiple of 8, so the right edge is 150 + 400 = 550.
    EXPECT_EQ(shared.rect.bottom, 436);

    // The shared area is framed on the screen while it is shared.
    auto frames = [] {
        std::vector<SelectWidget*> shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* frame = qobject_cast<SelectWidget*>(w); frame && frame->isVisible())
                shown.push_back(frame);
        return shown;
    };
    ASSERT_TRUE(PumpUntil([&] { return frames().size() == 1; }, 3000));
    // The frame shows the same rounded 400 x 296 area that is captured.
    EXPECT_EQ(frames()[0]->FrameRect(), QRect(150, 140, 400, 296));

    // Shown again during the session, then cancelled: the frame comes back.
    dialog_->StopPreview();
    dialog_->RefreshSource();
    dialog_->show();
    ASSERT_TRUE(Settled(dialog_.get()));
    EXPECT_TRUE(Child("pushButton_area")->property("checked").toBool()) << "the shared choice is shown";
    // Switching to the screen and then cancelling must not change the share. No second
    // SourceChanged is sent, the preview stops, and the area's frame shows again.
    ASSERT_TRUE(ClickChild("pushButton_screen"));
    ASSERT_TRUE(ClickChild("pushButton_cancel"));
    ASSERT_TRUE(PumpUntil([&] { return !dialog_->isVisible(); }, 3000));
    EXPECT_FALSE(dialog_->IsPreviewing());
    EXPECT_EQ(changed_->count(), 1);
    ASSERT_TRUE(PumpUntil([&] { return frames().size() == 1; }, 3000));
    EXPECT_EQ(frames()[0]->FrameRect(), QRect(150, 140, 400, 296));
    EXPECT_EQ(Shared().rect.right, 550) << "cancelling keeps the shared source";
}

TEST_F(PreViewDialogTest, AnAreaIsStoredAsChosenAndPreviewedInGroupsOfEight)
{
    ASSERT_TRUE(OpenChooser());
    // 803 x 601 is stored unchanged in SelectRect, but the pending area is rounded down to
    // multiples of 8: 803 becomes 800 and 601 becomes 600.
    dialog_->OnAreaSelected(QRect(10, 20, 803, 601));
    ASSERT_TRUE(PumpUntil([&] { return dialog_->Pending().kind == PreViewDialog::kArea; }, 3000));
    EXPECT_EQ(SettingsGetRect(CD->settings, "SelectRect", QRect(), false), QRect(10, 20, 803, 601));
    const qjdc::DesktopRect rect = dialog_->Pending().rect;
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(rect.width(), 800);
    EXPECT_EQ(rect.height(), 600);

    // An abandoned selection keeps the area.
    dialog_->OnAreaSelected(QRect());
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog_->Pending().rect.width(), 800);
    EXPECT_TRUE(dialog_->isVisible());
}

TEST_F(PreViewDialogTest, APictureLargerThan1080pAsksBeforeSharing)
{
    ASSERT_TRUE(OpenChooser());
    // The preview is stopped first, so no screen capture runs beside the frame that is injected
    // next.
    dialog_->StopPreview();
    // A 2560 x 1440 picture, as a larger display would deliver it.
    std::vector<uint8_t> pixels(2560u * 1440u * 4u, 0x80);
    qjdc::CaptureFrame frame;
    frame.planes[0] = pixels.data();
    // One plane of 4 bytes per pixel, so each row is 2560 * 4 = 10240 bytes.
    frame.strides[0] = 2560 * 4;
    frame.width = 2560;
    frame.height = 1440;
    dialog_->OnFrame(frame);

    QString question;
    AnswerQuestionWith("pushButton_cancel", &question);
    ASSERT_TRUE(ClickChild("pushButton_share"));
    // The message is filled as soon as the box is answered. Cancelling keeps the chooser open,
    // sends no SourceChanged and commits nothing.
    ASSERT_TRUE(PumpUntil([&] { return !question.isEmpty(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(question.contains(QString::fromUtf8("共享分辨率过大会影响共享的实时性"))) << question.toStdString();
    EXPECT_TRUE(dialog_->isVisible()) << "取消 leaves the chooser open";
    EXPECT_EQ(changed_->count(), 0);
    EXPECT_FALSE(Shared().committed);

    question.clear();
    // The same picture asks again on the next 共享. OK then commits it and sends the first
    // SourceChanged.
    AnswerQuestionWith("pushButton_ok", &question);
    ASSERT_TRUE(ClickChild("pushButton_share"));
    ASSERT_TRUE(PumpUntil([&] { return changed_->count() == 1; }, 5000));
    EXPECT_TRUE(Shared().committed);
}

}  // namespace

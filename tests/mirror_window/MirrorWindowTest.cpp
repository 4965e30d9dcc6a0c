// The mirror window on the test display, fed by a scripted phone over loopback: hidden
// until the first frame, then the phone's picture on the screen (read back through the
// X server); its button strip driven by real pointer input; closed by its button or by
// the phone; handed to the window chrome with its buttons.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BridgeModuleTest.h"
#include "MirrorWidget.h"
#include "MirrorWidgetMask.h"
#include "PhonePictures.h"
#include "PumpUntil.h"
#include "ScriptedPhone.h"
// Last: Xlib's macros would clash with the headers above.
#include "XDoTool.h"

using mirrortest::Describe;
using mirrortest::PhoneSocket;
using mirrortest::ScriptedPhone;
using mirrortest::ShowsQuadrants;
using qjtest::PumpFor;
using qjtest::PumpUntil;

namespace {

bool IsBlack(QRgb c) { return qRed(c) < 40 && qGreen(c) < 40 && qBlue(c) < 40; }

// The window as the X server shows it, taken by qj-screenshot.
QImage Screenshot(QWidget& window) {
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("mirror.png"));
    QFile::remove(path);
    const int result = QProcess::execute(QStringLiteral(QJ_SCREENSHOT),
                                         {path, QString::number(quint64(window.winId()))});
    if (result != 0) return QImage();
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

bool Xdotool(const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }

QPoint CentreOnScreen(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

bool MoveMouseTo(const QPoint& p) {
    return Xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()),
                    QString::number(p.y())});
}

bool ClickAt(const QPoint& p) { return MoveMouseTo(p) && Xdotool({QStringLiteral("click"), QStringLiteral("1")}); }

// Moves the pointer over the window (never to where it already is, which sends no
// motion) so the button strip shows; false when it does not.
bool RevealStrip(QWidget* window, QWidget* strip) {
    static int nudge = 0;
    nudge = (nudge + 7) % 40;
    return MoveMouseTo(CentreOnScreen(window) + QPoint(nudge, nudge)) &&
           PumpUntil([&] { return strip->isVisible(); }, 2000);
}

class MirrorWindowTest : public dialogtest::BridgeModuleTest {
protected:
    // The screen's own factor, as the program takes it at start (ctest runs the window's
    // look a second time at 144 dpi).
    void SetUp() override {
        dialogtest::BridgeModuleTest::SetUp();
        g_dpiScale = GetDpiScale();
    }

    void TearDown() override {
        window_.reset();
        dialogtest::BridgeModuleTest::TearDown();
    }

    void MakeWindow(uint userId = 7) {
        window_ = std::make_unique<MirrorWidget>(userId);
        QObject::connect(window_.get(), &MirrorWidget::RemoveMirrorWindow, window_.get(),
                         [this](uint id) { removed_.push_back(id); });
    }

    MirrorWidgetMask* Mask() { return window_->findChild<MirrorWidgetMask*>(); }
    QWidget* Strip() { return window_->findChild<QWidget*>(QStringLiteral("widget_mirror_mask_top")); }

    // The phone connects, gets its key and proves itself on the media port.
    void ConnectPhone() {
        const quint16 port = window_->Start();
        ASSERT_GE(port, MirrorWidget::kFirstPort);
        ASSERT_LE(port, MirrorWidget::kLastPort);
        ASSERT_TRUE(phone_.ConnectCommand(port));
        ASSERT_TRUE(phone_.RequestConnect("SN-7", "Phone"));
        ASSERT_TRUE(phone_.ConnectMedia(phone_.session.port));
        ASSERT_TRUE(phone_.SendKey(phone_.session.key));
    }

    // Streams the quadrant picture until the window shows it; false (with what it showed)
    // when it never does.
    bool StreamUntilShown(std::string* seen) {
        int sent = 0;
        bool shown = false;
        PumpUntil(
            [&] {
                // A key picture now and then, as a phone sends them: one the window had
                // to drop on a busy machine does not leave it black for good.
                const bool key = sent++ % 16 == 0;
                phone_.SendMedia(pictures_.NextFrame(key), key);
                // The phone's pace, about sixteen pictures a second: the case's input.
                PumpFor(60);
                if (!window_->isVisible()) return false;
                // Painted now, and on the server, before it is photographed: a repaint
                // Qt only scheduled would wait for its update timer.
                window_->repaint();
                QGuiApplication::sync();
                shown = ShowsQuadrants(Screenshot(*window_), seen);
                return shown;
            },
            20000);
        return shown;
    }

    std::unique_ptr<MirrorWidget> window_;
    std::vector<uint> removed_;
    ScriptedPhone phone_;
    mirrortest::QuadrantPhone pictures_;
};

TEST_F(MirrorWindowTest, StaysHiddenUntilTheFirstFrameThenShowsThePhonesPicture) {
    MakeWindow();
    ConnectPhone();
    // The server has answered a heartbeat sent after the phone's key, and whatever it
    // queued for the window on the way has been handled.
    ASSERT_TRUE(phone_.Heartbeat());
    ASSERT_TRUE(qjtest::PumpPosted());
    EXPECT_FALSE(window_->isVisible()) << "shown before any frame";

    std::string seen;
    EXPECT_TRUE(StreamUntilShown(&seen)) << "the window showed " << seen;
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("投屏中..."));
    EXPECT_TRUE(window_->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_GE(window_->width(), 270);
    EXPECT_GE(window_->height(), 480);
    EXPECT_TRUE(removed_.empty());
}

TEST_F(MirrorWindowTest, FramesOtherThanFourTwoZeroAreNotShown) {
    const std::string white444 = mirrortest::FullChromaWhiteFrame();
    if (white444.empty()) GTEST_SKIP() << "this x264 makes no 4:4:4 stream";
    MakeWindow();
    ConnectPhone();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(phone_.SendMedia(white444, true));
    ASSERT_TRUE(PumpUntil([&] { return window_->isVisible(); }, 5000));
    // Then a frame the server cannot read (an extension shorter than its smallest): it
    // drops the media connection on the thread that decodes, after the five pictures,
    // so whatever the decoder made of them has been handed to the view by then.
    ASSERT_TRUE(phone_.media.Send(mirrortest::Be32(1) + mirrortest::Be32(4)));
    ASSERT_TRUE(phone_.media.WaitClosed(5000));
    ASSERT_TRUE(PumpUntil([&] { return window_->windowHandle() && window_->windowHandle()->isExposed(); }, 5000));
    // Painted now with whatever picture the view holds, and on the server, before it is
    // photographed.
    window_->repaint();
    QGuiApplication::sync();
    const QImage shot = Screenshot(*window_);
    ASSERT_FALSE(shot.isNull());
    const QRgb centre = shot.pixel(shot.width() / 2, shot.height() / 2);
    EXPECT_TRUE(IsBlack(centre)) << Describe(centre);
}

TEST_F(MirrorWindowTest, OnlyTheMembersAddressCanStreamIntoTheWindow) {
    MakeWindow();
    window_->SetPeerAddress(QStringLiteral("127.0.0.1"));
    const quint16 port = window_->Start();
    ASSERT_NE(port, 0);

    ScriptedPhone other;
    ASSERT_TRUE(other.ConnectCommand(port, "127.0.0.2"));
    other.SendRequest(R"({"type":0,"data":{"serial":"X","name":"X"}})");
    EXPECT_TRUE(other.command.WaitClosed(3000));

    ASSERT_TRUE(phone_.ConnectCommand(port));
    ASSERT_TRUE(phone_.RequestConnect("SN-7", "Phone"));
    PhoneSocket intruder;
    ASSERT_TRUE(intruder.Connect(phone_.session.port, "127.0.0.2"));
    intruder.Send(mirrortest::MediaFrame(0, phone_.session.key) + mirrortest::MediaFrame(1, pictures_.NextFrame(true), 2));
    EXPECT_TRUE(intruder.WaitClosed(3000));
    // The window hears of the server's pictures by queued calls.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window_->isVisible());

    ASSERT_TRUE(phone_.ConnectMedia(phone_.session.port));
    ASSERT_TRUE(phone_.SendKey(phone_.session.key));
    std::string seen;
    EXPECT_TRUE(StreamUntilShown(&seen)) << seen;
}

struct Goodbye {
    const char* label;
    bool request;  // a disconnect request; otherwise the command connection is lost
    bool streamFirst;  // false: the phone leaves before its first frame (window never shown)
};

class PhoneLeavesTest : public MirrorWindowTest, public ::testing::WithParamInterface<Goodbye> {};

TEST_P(PhoneLeavesTest, ThePhoneLeavingClosesTheWindow) {
    MakeWindow(42);
    ConnectPhone();
    std::string seen;
    if (GetParam().streamFirst) {
        ASSERT_TRUE(StreamUntilShown(&seen)) << seen;
    }
    if (GetParam().request) {
        ASSERT_TRUE(phone_.SendRequest(R"({"type":2})"));
    } else {
        phone_.command.Close();
    }
    ASSERT_TRUE(PumpUntil([&] { return !removed_.empty(); }, 5000));
    EXPECT_EQ(removed_, std::vector<uint>{42});
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(phone_.media.WaitClosed(3000));
}

INSTANTIATE_TEST_SUITE_P(Ways, PhoneLeavesTest,
                         ::testing::Values(Goodbye{"DisconnectRequest", true, true},
                                           Goodbye{"ConnectionLost", false, true},
                                           Goodbye{"BeforeAnyFrame", true, false}),
                         [](const ::testing::TestParamInfo<Goodbye>& info) { return std::string(info.param.label); });

TEST_F(MirrorWindowTest, TheButtonStripHidesWhenThePointerRestsAndReturnsWhenItMoves) {
    MakeWindow();
    ConnectPhone();
    std::string seen;
    ASSERT_TRUE(StreamUntilShown(&seen)) << seen;

    const QPoint centre = CentreOnScreen(window_.get());
    ASSERT_TRUE(MoveMouseTo(centre + QPoint(0, 30)));
    ASSERT_TRUE(MoveMouseTo(centre));
    ASSERT_TRUE(PumpUntil([&] { return Strip()->isVisible(); }, 2000));
    // Half the strip's time after the move is the case's input: a time, not a wait.
    PumpFor(1500);
    EXPECT_TRUE(Strip()->isVisible()) << "hidden while the pointer had just moved";
    ASSERT_TRUE(PumpUntil([&] { return !Strip()->isVisible(); }, 5000));
    ASSERT_TRUE(MoveMouseTo(centre + QPoint(10, 10)));
    EXPECT_TRUE(PumpUntil([&] { return Strip()->isVisible(); }, 2000));
}

TEST_F(MirrorWindowTest, TheButtonsMaximiseRestoreMinimiseAndClose) {
    MakeWindow(9);
    ConnectPhone();
    std::string seen;
    ASSERT_TRUE(StreamUntilShown(&seen)) << seen;
    const QSize normalSize = window_->size();
    MirrorWidgetMask* mask = Mask();

    ASSERT_TRUE(RevealStrip(window_.get(), Strip()));
    ASSERT_TRUE(ClickAt(CentreOnScreen(mask->MaximizeButton())));
    ASSERT_TRUE(PumpUntil([&] { return window_->isMaximized(); }, 3000));
    EXPECT_TRUE(mask->MaximizeButton()->isChecked());
    EXPECT_TRUE(PumpUntil([&] { return window_->width() > normalSize.width(); }, 3000));
    EXPECT_TRUE(PumpUntil([&] { return ShowsQuadrants(Screenshot(*window_), &seen); }, 3000)) << seen;

    ASSERT_TRUE(RevealStrip(window_.get(), Strip()));
    ASSERT_TRUE(ClickAt(CentreOnScreen(mask->MaximizeButton())));
    ASSERT_TRUE(PumpUntil([&] { return !window_->isMaximized(); }, 3000));
    EXPECT_FALSE(mask->MaximizeButton()->isChecked());

    // Maximised some other way (the title bar, the window manager): the button follows.
    window_->showMaximized();
    EXPECT_TRUE(PumpUntil([&] { return mask->MaximizeButton()->isChecked(); }, 3000));
    window_->showNormal();
    EXPECT_TRUE(PumpUntil([&] { return !mask->MaximizeButton()->isChecked(); }, 3000));
    // Clicks go where the window is once the window manager has put it back.
    ASSERT_TRUE(PumpUntil([&] { return window_->size() == normalSize; }, 3000));
    ASSERT_TRUE(qjtest::Settled(window_.get()));

    ASSERT_TRUE(RevealStrip(window_.get(), Strip()));
    ASSERT_TRUE(ClickAt(CentreOnScreen(mask->MinimizeButton())));
    EXPECT_TRUE(PumpUntil([&] { return window_->isMinimized(); }, 3000));
    window_->showNormal();
    ASSERT_TRUE(PumpUntil([&] { return window_->isVisible() && !window_->isMinimized(); }, 3000));
    window_->activateWindow();
    ASSERT_TRUE(qjtest::Settled(window_.get()));

    ASSERT_TRUE(RevealStrip(window_.get(), Strip()));
    ASSERT_TRUE(ClickAt(CentreOnScreen(mask->CloseButton())));
    ASSERT_TRUE(PumpUntil([&] { return !removed_.empty(); }, 3000));
    EXPECT_EQ(removed_, std::vector<uint>{9});
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(MirrorWindowTest, DeletingTheWindowWhileThePhoneStreamsEndsCleanly) {
    MakeWindow();
    ConnectPhone();
    const std::string key = pictures_.NextFrame(true);
    const std::string delta = pictures_.NextFrame();
    std::atomic<bool> sending{true};
    std::atomic<int> sent{0};
    std::thread streamer([&] {
        bool first = true;
        while (sending && phone_.SendMedia(first ? key : delta, first)) {
            first = false;
            ++sent;
        }
    });
    ASSERT_TRUE(PumpUntil([&] { return window_->isVisible(); }, 5000));
    // The phone goes on streaming into the shown window (not ASSERT: the streamer must
    // be joined below).
    const int sentWhenShown = sent;
    EXPECT_TRUE(PumpUntil([&] { return sent >= sentWhenShown + 3; }, 10000)) << "the phone's pictures stopped";
    window_.reset();
    EXPECT_TRUE(phone_.media.WaitClosed(3000) || !sending);
    sending = false;
    phone_.media.Close();
    streamer.join();
    QCoreApplication::processEvents();
}

// ---- chrome and scale ----

TEST_F(MirrorWindowTest, IsHandedToTheChromeWithItsButtonsAndScaledSizes) {
    const double scale = g_dpiScale;
    MakeWindow();
    MirrorWidgetMask* mask = Mask();
    ASSERT_NE(mask, nullptr);
    window_->ensurePolished();
    ExpectHandedOver(*window_, int(46 * scale), {mask->CloseButton(), mask->MinimizeButton(), mask->MaximizeButton()});
    EXPECT_EQ(window_->minimumSize(), QSize(qRound(270 * scale), qRound(480 * scale)));
    // The style sheet's lengths follow the screen's factor too.
    EXPECT_EQ(Strip()->maximumHeight(), qRound(46 * scale));
    EXPECT_EQ(mask->CloseButton()->maximumSize(), QSize(qRound(28 * scale), qRound(28 * scale)));
    EXPECT_TRUE(mask->MaximizeButton()->isCheckable());
    EXPECT_EQ(mask->parentWidget()->objectName(), QStringLiteral("openGLWidget"));
}

}  // namespace

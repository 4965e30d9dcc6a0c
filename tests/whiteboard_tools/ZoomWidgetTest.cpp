#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QWheelEvent>

#include "PatternWindow.h"
#include "ZoomWidget.h"

namespace {

class ZoomWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::primaryScreen()->virtualGeometry().size(), QSize(1920, 1080))
            << "these cases are laid out for the 1920x1080 test screen";
        g_zoomGrabbed = false;
    }

    // Opens the magnifier as the tool bar does and waits for its picture.
    bool ShowAndGrab(ZoomWidget& zoom) {
        return ShowAndWaitForGrab(zoom, [&] { zoom.showOverScreen(); }, g_zoomGrabbed, zoom.frozenPicture());
    }

    void Move(ZoomWidget& zoom, const QPoint& p, Qt::MouseButtons held) {
        QMouseEvent event(QEvent::MouseMove, zoom.mapFromGlobal(p), p, Qt::NoButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&zoom, &event);
    }
    void Press(ZoomWidget& zoom, const QPoint& p) {
        QMouseEvent event(QEvent::MouseButtonPress, zoom.mapFromGlobal(p), p, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&zoom, &event);
    }
    void Release(ZoomWidget& zoom, const QPoint& p) {
        QMouseEvent event(QEvent::MouseButtonRelease, zoom.mapFromGlobal(p), p, Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&zoom, &event);
    }
    void Wheel(ZoomWidget& zoom, int delta) {
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&zoom, &event);
    }
};

TEST_F(ZoomWidgetTest, LensAndBarStartCentredOnTheDesktop) {
    ZoomWidget zoom;
    EXPECT_EQ(zoom.lens(), QRect(757, 376, 408, 329));
    EXPECT_EQ(zoom.lens().bottom(), 704);
    EXPECT_EQ(zoom.barRect().center(), QPoint(960, 733));
    EXPECT_EQ(zoom.barRect(), QRect(905, 701, 111, 66));
    EXPECT_FLOAT_EQ(zoom.zoomFactor(), 2.0f);
}

// Real grab of the test screen: the lens shows the stripes under its centre
// enlarged, the rest of the picture stays as grabbed; lights off blackens
// everything but the lens.
TEST_F(ZoomWidgetTest, LensEnlargesTheGrabbedScreen) {
    PatternWindow pattern;
    ASSERT_TRUE(pattern.ShowAndWait()) << "pattern window never appeared on the screen";
    ZoomWidget zoom;
    ASSERT_TRUE(ShowAndGrab(zoom)) << "magnifier took no picture when it opened";
    const QImage& frozen = zoom.frozenPicture();
    ASSERT_EQ(frozen.size(), QSize(1920, 1080));
    // The picture is the screen under the magnifier, not the magnifier itself.
    for (int x : {800, 930, 990, 1100})
        EXPECT_TRUE(Near(frozen.pixel(x, 540), pattern.ColourAtScreenX(x), 0)) << "column " << x;

    struct Probe {
        int x;        // output column inside the lens (row 540)
        int sourceX;  // where a 2x lens centred on x 961 samples
    };
    const Probe probes[] = {{780, 870}, {880, 920}, {1045, 1003}, {1150, 1055}};
    QImage shown = zoom.grab().toImage();
    for (const Probe& p : probes) {
        EXPECT_TRUE(Near(shown.pixel(p.x, 540), pattern.ColourAtScreenX(p.sourceX)))
            << "lens column " << p.x << " shows " << std::hex << shown.pixel(p.x, 540);
    }
    // Outside the lens the picture is shown unscaled.
    EXPECT_EQ(shown.pixel(700, 540), frozen.pixel(700, 540));
    EXPECT_TRUE(Near(shown.pixel(800, 710 + 20), pattern.ColourAtScreenX(800), 0));

    QPushButton* lights = zoom.findChild<QPushButton*>("pushButton_zoom_turnoff");
    lights->click();
    EXPECT_TRUE(zoom.lightsOff());
    EXPECT_TRUE(lights->isChecked());
    shown = zoom.grab().toImage();
    EXPECT_TRUE(Near(shown.pixel(700, 540), Qt::black, 0));
    EXPECT_TRUE(Near(shown.pixel(800, 730), Qt::black, 0));
    EXPECT_TRUE(Near(shown.pixel(880, 540), pattern.ColourAtScreenX(920)));
    lights->click();
    shown = zoom.grab().toImage();
    EXPECT_TRUE(Near(shown.pixel(800, 730), pattern.ColourAtScreenX(800), 0));

    // At 4x the right edge of the lens reaches only into the blue stripe.
    const qint64 picture = zoom.frozenPicture().cacheKey();
    for (int i = 0; i < 12; ++i)
        Wheel(zoom, 120);
    shown = zoom.grab().toImage();
    EXPECT_TRUE(Near(shown.pixel(1150, 540), pattern.ColourAtScreenX(1008)));
    // Zooming and dragging repaint from the stored picture, never a new grab.
    Move(zoom, QPoint(960, 540), Qt::NoButton);
    Press(zoom, QPoint(960, 540));
    Move(zoom, QPoint(900, 500), Qt::LeftButton);
    Release(zoom, QPoint(900, 500));
    qjtest::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(zoom.frozenPicture().cacheKey(), picture);
}

TEST_F(ZoomWidgetTest, ComingBackToTheFrontTakesANewPicture) {
    PatternWindow pattern;
    ASSERT_TRUE(pattern.ShowAndWait());
    ZoomWidget zoom;
    ASSERT_TRUE(ShowAndGrab(zoom));
    ASSERT_TRUE(Near(zoom.frozenPicture().pixel(930, 540), Qt::red, 0));

    // Another program becomes active the way the window manager makes it so:
    // it is handed the X input focus (the magnifier is not the manager's, so
    // asking the manager to activate the other window would change nothing).
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(pattern.winId())}),
              0);
    ASSERT_TRUE(qjtest::PumpUntil([] { return !g_zoomGrabbed; }, 10000)) << "magnifier never lost activation";
    const QColor swapped[4] = {Qt::yellow, Qt::blue, Qt::red, Qt::green};
    pattern.SetColours(swapped);
    qjtest::PumpUntil([] { return false; }, 200);

    // A click on the magnifier brings it back to the front.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("100"),
                                                           QStringLiteral("100"), QStringLiteral("click"),
                                                           QStringLiteral("1")}),
              0);
    ASSERT_TRUE(qjtest::PumpUntil([&] { return g_zoomGrabbed && Near(zoom.frozenPicture().pixel(930, 540), Qt::blue, 0); },
                             10000))
        << "no new picture after reactivation";
}

TEST_F(ZoomWidgetTest, WheelStepsStopNearOneAndFour) {
    ZoomWidget zoom;
    for (int i = 0; i < 10; ++i)
        Wheel(zoom, 120);
    EXPECT_NEAR(zoom.zoomFactor(), 4.0f, 1e-4f);
    const float top = zoom.zoomFactor();
    Wheel(zoom, 120);
    EXPECT_EQ(zoom.zoomFactor(), top);

    ZoomWidget down;
    for (int i = 0; i < 5; ++i)
        Wheel(down, -120);
    EXPECT_LT(down.zoomFactor(), 1.0f);
    EXPECT_GT(down.zoomFactor(), 0.99f);
    const float bottom = down.zoomFactor();
    Wheel(down, -120);
    EXPECT_EQ(down.zoomFactor(), bottom);
}

TEST_F(ZoomWidgetTest, CornerDragResizesAroundThePressCentre) {
    ZoomWidget zoom;
    zoom.setGeometry(0, 0, 1920, 1080);
    const QPoint corner = zoom.lens().topLeft();  // (757, 376), lens centre (960, 540)
    Move(zoom, corner + QPoint(3, -2), Qt::NoButton);
    EXPECT_EQ(zoom.dragMode(), 0);
    Press(zoom, corner);
    // Twice the distance to the centre below 200 on both axes: no change.
    Move(zoom, QPoint(900, 450), Qt::LeftButton);
    EXPECT_EQ(zoom.lens(), QRect(757, 376, 408, 329));
    // Width allowed (2*110), height not (2*60).
    Move(zoom, QPoint(850, 480), Qt::LeftButton);
    EXPECT_EQ(zoom.lens(), QRect(QPoint(850, 376), QPoint(1070, 704)));
    Move(zoom, QPoint(850, 300), Qt::LeftButton);
    EXPECT_EQ(zoom.lens(), QRect(QPoint(850, 300), QPoint(1070, 780)));
    EXPECT_EQ(zoom.barRect().center(), QPoint(zoom.lens().center().x(), 780 + 29));
    Release(zoom, QPoint(850, 300));
    EXPECT_EQ(zoom.dragMode(), 4);
}

TEST_F(ZoomWidgetTest, MoveKeepsTheLensCentreOnTheDesktopPerAxis) {
    ZoomWidget zoom;
    zoom.setGeometry(0, 0, 1920, 1080);
    // A press outside the lens moves it too, keeping the press offset.
    Move(zoom, QPoint(100, 100), Qt::NoButton);
    Press(zoom, QPoint(100, 100));  // offset from centre (960,540): (-860,-440)
    Move(zoom, QPoint(200, 150), Qt::LeftButton);
    EXPECT_EQ(zoom.lens().center(), QPoint(1060, 590));
    // Centre would go to x 2100: x stays, y follows.
    Move(zoom, QPoint(1240, 200), Qt::LeftButton);
    EXPECT_EQ(zoom.lens().center(), QPoint(1060, 640));
    // Centre y would be -40: y stays, x follows.
    Move(zoom, QPoint(300, -480), Qt::LeftButton);
    EXPECT_EQ(zoom.lens().center(), QPoint(1160, 640));
    EXPECT_EQ(zoom.lens().size(), QSize(408, 329));
    EXPECT_EQ(zoom.barRect().center(), QPoint(1160, zoom.lens().bottom() + 29));
}

TEST_F(ZoomWidgetTest, CloseButtonEmitsExitButEscapeDoesNot) {
    ZoomWidget zoom;
    QSignalSpy exit(&zoom, &ZoomWidget::sg_exit);
    zoom.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&zoom, &escape);
    EXPECT_FALSE(zoom.isVisible());
    EXPECT_EQ(exit.count(), 0);
    zoom.show();
    zoom.findChild<QPushButton*>("pushButton_zoom_close")->click();
    EXPECT_FALSE(zoom.isVisible());
    EXPECT_EQ(exit.count(), 1);
}

}  // namespace

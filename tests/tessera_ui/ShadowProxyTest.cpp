// The drop shadow rendered into a real window: extent of the band, the
// white body and its border, and the band following the window state. Run
// twice: on the test display, which has no compositing manager (the band is
// then opaque; what the X server shows is checked), and, with
// QJ_SHADOW_COMPOSITED=1, on a private display with xcompmgr running (the
// band is then translucent, its alpha falling off outwards).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <string>

#include "CompositingManager.h"
#include "TestProcess.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include <QTest>
#include <unistd.h>

#include "ShadowProxy.h"

namespace {

bool Composited()
{
    const char* v = std::getenv("QJ_SHADOW_COMPOSITED");
    return v && std::string(v) == "1";
}

class ShadowProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
        window_->resize(400, 300);
        shadow_ = new ShadowProxy(window_.get());
    }

    // What the window paints, with the translucent parts kept transparent.
    QImage Render() {
        return window_->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }

    std::unique_ptr<QWidget> window_;
    ShadowProxy* shadow_ = nullptr;  // owned by the window
};

TEST_F(ShadowProxyTest, KeepsAFivePixelBandTranslucentOnlyWithACompositor) {
    EXPECT_EQ(shadow_->parent(), window_.get());
    EXPECT_EQ(shadow_->isTranslucent(), Composited());
    EXPECT_EQ(window_->testAttribute(Qt::WA_TranslucentBackground), Composited());
    EXPECT_EQ(window_->contentsMargins(), QMargins(5, 5, 5, 5));

    // Children laid out by the window stay inside the band.
    auto* layout = new QVBoxLayout(window_.get());
    layout->setSpacing(0);
    auto* content = new QLabel("content", window_.get());
    layout->addWidget(content);
    window_->show();
    QApplication::processEvents();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->activate();
    EXPECT_EQ(content->geometry(), QRect(5, 5, 390, 290));
}

TEST_F(ShadowProxyTest, WithACompositorTheBandFadesOutwardsAroundAWhiteBody) {
    window_->show();
    QApplication::processEvents();
    const QImage image = Render();
    ASSERT_EQ(image.size(), QSize(400, 300));

    auto alpha = [&](int x, int y) { return qAlpha(image.pixel(x, y)); };
    // The band is shadow only: black, translucent, strongest next to the body.
    struct Probe {
        int outer_x, outer_y, step_x, step_y;
    };
    const Probe sides[] = {
        {0, 150, 1, 0},    // left edge
        {399, 150, -1, 0}, // right edge
        {200, 0, 0, 1},    // top edge
        {200, 299, 0, -1}, // bottom edge
    };
    for (const Probe& p : sides) {
        int previous = -1;
        for (int d = 0; d < 4; ++d) {
            const QRgb px = image.pixel(p.outer_x + d * p.step_x, p.outer_y + d * p.step_y);
            EXPECT_EQ(qRed(px) | qGreen(px) | qBlue(px), 0) << "band pixel is black";
            EXPECT_GT(qAlpha(px), previous) << "at " << p.outer_x << "," << p.outer_y << " depth " << d;
            EXPECT_LT(qAlpha(px), 128);
            previous = qAlpha(px);
        }
    }
    // The outermost pixel is nearly clear.
    EXPECT_LT(alpha(0, 150), 10);

    // The edges are stretched, so the shadow is even along them.
    for (int y = 7; y < 293; y += 31)
        EXPECT_EQ(image.pixel(2, y), image.pixel(2, 150)) << y;
    for (int x = 7; x < 393; x += 29)
        EXPECT_EQ(image.pixel(x, 2), image.pixel(200, 2)) << x;

    // Corners are fainter at the very corner than along the edge beside them.
    EXPECT_LT(alpha(0, 0), alpha(0, 150));
    EXPECT_LT(alpha(399, 299), alpha(399, 150));
    EXPECT_LT(alpha(1, 1), alpha(3, 3));

    // The body is opaque white inside its faint border.
    for (const QPoint& p : {QPoint(6, 6), QPoint(200, 150), QPoint(393, 293), QPoint(6, 293)})
        EXPECT_EQ(image.pixel(p), qRgba(255, 255, 255, 255)) << p.x() << "," << p.y();
    // The border darkens the body's outer pixel a little but keeps it opaque and grey.
    const QRgb border = image.pixel(5, 150);
    EXPECT_EQ(qAlpha(border), 255);
    EXPECT_LT(qRed(border), 255);
    EXPECT_GT(qRed(border), 200);
}

// What the X server shows of the band without a compositing manager: a soft
// grey on white, darker next to the body, never the black of unblended
// translucent pixels.
TEST_F(ShadowProxyTest, WithoutACompositorTheScreenShowsAnOpaqueGreyBand) {
    window_->move(200, 200);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    const QPoint origin = window_->mapToGlobal(QPoint(0, 0));
    QImage screen;
    // Exposed is not yet drawn on a busy machine: the screen is read once the body shows.
    QTest::qWaitFor(
        [&] {
            screen = QGuiApplication::primaryScreen()
                         ->grabWindow(0, origin.x(), origin.y(), window_->width(), window_->height())
                         .toImage()
                         .convertToFormat(QImage::Format_RGB32);
            return screen.size() == QSize(400, 300) && screen.pixel(200, 150) == qRgb(255, 255, 255);
        },
        5000);
    ASSERT_EQ(screen.size(), QSize(400, 300));
    auto grey = [&](int x, int y) { return qGray(screen.pixel(x, y)); };
    struct Probe {
        int outer_x, outer_y, step_x, step_y;
    };
    const Probe sides[] = {{0, 150, 1, 0}, {399, 150, -1, 0}, {200, 0, 0, 1}, {200, 299, 0, -1}};
    for (const Probe& p : sides) {
        int previous = 256;
        for (int d = 0; d < 5; ++d) {
            const int g = grey(p.outer_x + d * p.step_x, p.outer_y + d * p.step_y);
            EXPECT_GT(g, 150) << "band pixel too dark at " << p.outer_x << "," << p.outer_y << " depth " << d;
            EXPECT_LE(g, previous) << "the band must darken towards the body";
            previous = g;
        }
        EXPECT_GT(grey(p.outer_x, p.outer_y), 240) << "the outer edge is nearly white";
    }
    for (const QPoint& c : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 299), QPoint(399, 299)})
        EXPECT_GT(grey(c.x(), c.y()), 200) << "corner " << c.x() << "," << c.y();
    EXPECT_EQ(screen.pixel(200, 150), qRgb(255, 255, 255));
}

TEST_F(ShadowProxyTest, BandFollowsTheWindowState) {
    struct Step {
        Qt::WindowStates state;
        int margin;
    };
    // Minimised (alone or with maximised) and full screen keep whatever the
    // band was; only the plain normal and maximised states switch it.
    const Step steps[] = {
        {Qt::WindowMaximized, 0},
        {Qt::WindowNoState, 5},
        {Qt::WindowMinimized, 5},
        {Qt::WindowMaximized, 0},
        {Qt::WindowMinimized | Qt::WindowMaximized, 0},
        {Qt::WindowNoState, 5},
        {Qt::WindowFullScreen, 5},
        {Qt::WindowMinimized, 5},
        {Qt::WindowMaximized, 0},
        {Qt::WindowFullScreen, 0},
    };
    for (const Step& step : steps) {
        window_->setWindowState(step.state);
        EXPECT_EQ(window_->contentsMargins(), QMargins(step.margin, step.margin, step.margin, step.margin))
            << "state " << int(step.state);
        EXPECT_EQ(shadow_->shadowWidth(), step.margin);
    }
}

TEST_F(ShadowProxyTest, WithoutTheBandTheBodyFillsTheWindow) {
    shadow_->setShadowVisible(false);
    const QImage image = Render();
    ASSERT_EQ(image.size(), QSize(400, 300));
    for (const QPoint& p : {QPoint(1, 1), QPoint(1, 150), QPoint(200, 1), QPoint(398, 298), QPoint(200, 150)})
        EXPECT_EQ(image.pixel(p), qRgba(255, 255, 255, 255)) << p.x() << "," << p.y();
    for (const QPoint& p : {QPoint(0, 150), QPoint(200, 0)})
        EXPECT_EQ(qAlpha(image.pixel(p)), 255) << p.x() << "," << p.y();

    shadow_->setShadowVisible(true);
    EXPECT_EQ(window_->contentsMargins(), QMargins(5, 5, 5, 5));
    if (Composited()) {
        EXPECT_LT(qAlpha(Render().pixel(0, 150)), 10);
    } else {
        EXPECT_GT(qGray(Render().pixel(0, 150)), 240);
    }
}

TEST_F(ShadowProxyTest, DestroyedProxyStopsPainting) {
    delete shadow_;
    shadow_ = nullptr;
    window_->show();
    QApplication::processEvents();
    // No filter left behind: painting and state changes reach nothing stale.
    window_->setWindowState(Qt::WindowMaximized);
    EXPECT_EQ(window_->contentsMargins(), QMargins(5, 5, 5, 5));
    const QImage image = Render();
    if (Composited()) {
        EXPECT_EQ(qAlpha(image.pixel(200, 150)), 0);
    } else {
        EXPECT_EQ(QColor(image.pixel(200, 150)), window_->palette().window().color()) << "the body is not painted";
    }
}

// A display of our own with a compositing manager: Xvfb, then xcompmgr,
// which owns _NET_WM_CM_S0 once it runs. Returns the display name.
std::string StartCompositedDisplay(qjtest::TestProcess& server, qjtest::TestProcess& compositor) {
    if (!server.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}))
        return std::string();
    std::string number;
    if (!server.ReadLine(number, 10000) || number.empty())
        return std::string();
    const std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    if (!compositor.Start({"/usr/bin/xcompmgr", "-n"}))
        return std::string();
    return display;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qjtest::TestProcess server, compositor;
    if (Composited() && StartCompositedDisplay(server, compositor).empty()) {
        std::fprintf(stderr, "could not start a display with a compositing manager\n");
        return 1;
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        if (Composited()) {
            // xcompmgr owns its selection a moment after it starts.
            if (!QTest::qWaitFor([] { return CompositingManagerRunning(); }, 5000)) {
                std::fprintf(stderr, "xcompmgr did not take over the display\n");
                return 1;
            }
        }
        result = RUN_ALL_TESTS();
    }
    compositor.Stop();
    server.Stop();
    return result;
}

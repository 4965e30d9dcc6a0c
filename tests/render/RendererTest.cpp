// Both video views on the real test display: what reaches the screen is read back
// (the OpenGL view's framebuffer, the software view's own rendering) and compared with
// the colours each view's conversion promises; paint events are counted to check that
// a view repaints for each new picture and never when nothing is new.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OpenGLWidget.h"
#include "Pacer.h"
#include "PainterWidget.h"
#include "PumpUntil.h"
#include "WindowVisibility.h"
#include "XDoTool.h"

namespace {

QApplication* App() {
    static int argc = 1;
    static char name[] = "render_x11_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

struct Yuv {
    uint8_t y, u, v;
};

// An I420 picture owned by the test, with chosen strides and padding bytes that must
// never show.
struct Picture {
    int width = 0, height = 0, strideY = 0, strideU = 0, strideV = 0;
    std::vector<uint8_t> y, u, v;

    Picture(int w, int h, int sy, int sc, Yuv padding) : width(w), height(h), strideY(sy), strideU(sc), strideV(sc) {
        y.assign(static_cast<size_t>(sy) * h, padding.y);
        u.assign(static_cast<size_t>(sc) * ((h + 1) / 2), padding.u);
        v.assign(static_cast<size_t>(sc) * ((h + 1) / 2), padding.v);
    }

    // Colours each pixel by colourAt(x, y) (chroma from the top-left pixel of its 2 × 2 block).
    void Fill(const std::function<Yuv(int, int)>& colourAt) {
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                const Yuv c = colourAt(col, row);
                y[static_cast<size_t>(row) * strideY + col] = c.y;
                if (row % 2 == 0 && col % 2 == 0) {
                    u[static_cast<size_t>(row / 2) * strideU + col / 2] = c.u;
                    v[static_cast<size_t>(row / 2) * strideV + col / 2] = c.v;
                }
            }
        }
    }

    I420Frame Frame() const {
        I420Frame f;
        f.y = y.data();
        f.u = u.data();
        f.v = v.data();
        f.strideY = strideY;
        f.strideU = strideU;
        f.strideV = strideV;
        f.width = width;
        f.height = height;
        return f;
    }
};

int Clamp(double v) { return std::max(0, std::min(255, static_cast<int>(std::lround(v)))); }

// The OpenGL view's matrix (limited-range BT.709 coefficients).
QRgb ExpectedGl(Yuv c) {
    const double y = c.y / 255.0, u = c.u / 255.0, v = c.v / 255.0;
    return qRgb(Clamp(255 * (1.164384 * y + 1.792741 * v - 0.972945)),
                Clamp(255 * (1.164384 * y - 0.213249 * u - 0.532909 * v + 0.301483)),
                Clamp(255 * (1.164384 * y + 2.112402 * u - 1.133402)));
}

// libyuv's BT.601 limited-range conversion.
QRgb ExpectedSoftware(Yuv c) {
    const double y = 1.164 * (c.y - 16), u = c.u - 128.0, v = c.v - 128.0;
    return qRgb(Clamp(y + 1.596 * v), Clamp(y - 0.391 * u - 0.813 * v), Clamp(y + 2.018 * u));
}

bool Near(QRgb got, QRgb expected, int tolerance) {
    return std::abs(qRed(got) - qRed(expected)) <= tolerance && std::abs(qGreen(got) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(got) - qBlue(expected)) <= tolerance;
}

std::string Describe(QRgb c) {
    return "(" + std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," + std::to_string(qBlue(c)) + ")";
}

const QRgb kBlack = qRgb(0, 0, 0);

// One view behind a common face, so every case runs against both.
class View {
public:
    virtual ~View() = default;
    virtual void Show(const I420Frame& frame) = 0;
    // What the view shows after its next repaint.
    virtual QImage Read() = 0;
    virtual QRgb Expected(Yuv c) const = 0;
    virtual QWidget* widget() = 0;
};

class GlView : public View {
public:
    GlView() : widget_(new OpenGLWidget) {}
    void Show(const I420Frame& frame) override { widget_->ShowVideoFrame(frame); }
    QImage Read() override {
        // Rendering into the framebuffer runs paintGL, which loads the new textures.
        return widget_->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    QRgb Expected(Yuv c) const override { return ExpectedGl(c); }
    QWidget* widget() override { return widget_.get(); }

private:
    std::unique_ptr<OpenGLWidget> widget_;
};

class SoftwareView : public View {
public:
    SoftwareView() : widget_(new PainterWidget) {}
    void Show(const I420Frame& frame) override { widget_->ShowVideoFrame(frame); }
    QImage Read() override {
        // Rendering the widget runs paintEvent, which converts the current picture.
        return widget_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    QRgb Expected(Yuv c) const override { return ExpectedSoftware(c); }
    QWidget* widget() override { return widget_.get(); }

private:
    std::unique_ptr<PainterWidget> widget_;
};

enum class Kind { kOpenGL, kSoftware };

std::unique_ptr<View> MakeView(Kind kind) {
    App();
    if (kind == Kind::kOpenGL) return std::unique_ptr<View>(new GlView);
    return std::unique_ptr<View>(new SoftwareView);
}

// Shows the view at a fixed size and waits until it is on screen.
bool ShowAtHelper(View& view, int width, int height) {
    view.widget()->setFixedSize(width, height);
    view.widget()->show();
    return QTest::qWaitForWindowExposed(view.widget());
}

class RendererTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { view_ = MakeView(GetParam()); }
    void ShowAt(int width, int height) { ASSERT_TRUE(ShowAtHelper(*view_, width, height)); }

    std::unique_ptr<View> view_;
};

const Yuv kRed{81, 90, 240};
const Yuv kGreen{145, 54, 34};
const Yuv kBlue{41, 240, 110};
const Yuv kGrey{128, 128, 128};
const Yuv kWhitePadding{235, 16, 240};

Yuv Quadrant(int x, int y, int w, int h) {
    if (y < h / 2) return x < w / 2 ? kRed : kGreen;
    return x < w / 2 ? kBlue : kGrey;
}

TEST_P(RendererTest, KnownColoursReadBackWithinTolerance) {
    ShowAt(64, 48);
    Picture picture(64, 48, 64, 32, kGrey);
    picture.Fill([](int x, int y) { return Quadrant(x, y, 64, 48); });
    view_->Show(picture.Frame());
    const QImage image = view_->Read();
    ASSERT_EQ(image.size(), QSize(64, 48));
    const struct {
        int x, y;
        Yuv colour;
    } probes[] = {{16, 12, kRed}, {48, 12, kGreen}, {16, 36, kBlue}, {48, 36, kGrey}, {2, 2, kRed}, {61, 45, kGrey}};
    for (const auto& p : probes) {
        const QRgb got = image.pixel(p.x, p.y), expected = view_->Expected(p.colour);
        EXPECT_TRUE(Near(got, expected, 4)) << "at " << p.x << "," << p.y << " got " << Describe(got) << " expected "
                                            << Describe(expected);
    }
}

// Strides wider than the picture, filled with a colour far from the picture's: none of
// it may show, also with chroma rows of an odd length (not a multiple of 4 bytes).
struct StrideCase {
    int width, height, strideY, strideC;
};

class RendererStrideTest : public ::testing::TestWithParam<std::tuple<Kind, StrideCase>> {};

TEST_P(RendererStrideTest, PaddingNeverShows) {
    const StrideCase c = std::get<1>(GetParam());
    auto view_ = MakeView(std::get<0>(GetParam()));
    ASSERT_TRUE(ShowAtHelper(*view_, c.width, c.height));
    Picture picture(c.width, c.height, c.strideY, c.strideC, kWhitePadding);
    picture.Fill([&](int x, int y) { return Quadrant(x, y, c.width, c.height); });
    view_->Show(picture.Frame());
    const QImage image = view_->Read();
    ASSERT_EQ(image.size(), QSize(c.width, c.height));
    int bad = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            // Skip the two-pixel seams between quadrants, where filtering mixes neighbours.
            if (std::abs(x - c.width / 2) <= 1 || std::abs(y - c.height / 2) <= 1) continue;
            const QRgb expected = view_->Expected(Quadrant(x, y, c.width, c.height));
            if (!Near(image.pixel(x, y), expected, 6) && ++bad <= 3) {
                ADD_FAILURE() << "at " << x << "," << y << " got " << Describe(image.pixel(x, y)) << " expected "
                              << Describe(expected);
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Views, RendererStrideTest,
    ::testing::Combine(::testing::Values(Kind::kOpenGL, Kind::kSoftware),
                       ::testing::Values(StrideCase{64, 48, 80, 40}, StrideCase{30, 20, 30, 15},
                                         StrideCase{30, 20, 37, 19}, StrideCase{62, 40, 64, 33})),
    [](const auto& info) {
        const StrideCase& c = std::get<1>(info.param);
        return std::string(std::get<0>(info.param) == Kind::kOpenGL ? "OpenGL" : "Software") + "_" +
               std::to_string(c.width) + "x" + std::to_string(c.height) + "_strides" + std::to_string(c.strideY) +
               "_" + std::to_string(c.strideC);
    });

struct FitCase {
    int pictureW, pictureH, widgetW, widgetH;
    bool barsTopBottom;
};

class RendererFitTest : public ::testing::TestWithParam<std::tuple<Kind, FitCase>> {};

TEST_P(RendererFitTest, KeepsTheAspectWithBlackBars) {
    const FitCase c = std::get<1>(GetParam());
    auto view = MakeView(std::get<0>(GetParam()));
    ASSERT_TRUE(ShowAtHelper(*view, c.widgetW, c.widgetH));
    Picture picture(c.pictureW, c.pictureH, c.pictureW, (c.pictureW + 1) / 2, kGrey);
    picture.Fill([](int, int) { return Yuv{200, 128, 128}; });
    view->Show(picture.Frame());
    const QImage image = view->Read();
    ASSERT_EQ(image.size(), QSize(c.widgetW, c.widgetH));
    const QRgb lit = view->Expected(Yuv{200, 128, 128});
    // The scaled picture's extent along the squeezed axis.
    const double scale = std::min(double(c.widgetW) / c.pictureW, double(c.widgetH) / c.pictureH);
    const int shownW = int(c.pictureW * scale), shownH = int(c.pictureH * scale);
    const int barX = (c.widgetW - shownW) / 2, barY = (c.widgetH - shownH) / 2;
    if (c.barsTopBottom) {
        EXPECT_GT(barY, 10);
        for (int x = 0; x < c.widgetW; x += 7) {
            EXPECT_EQ(image.pixel(x, barY / 2), kBlack) << "top bar at " << x;
            EXPECT_EQ(image.pixel(x, c.widgetH - 1 - barY / 2), kBlack) << "bottom bar at " << x;
            EXPECT_TRUE(Near(image.pixel(x, c.widgetH / 2), lit, 4)) << "picture at " << x;
        }
        // Bars of equal height, within a pixel.
        int top = 0, bottom = 0;
        while (top < c.widgetH && image.pixel(c.widgetW / 2, top) == kBlack) ++top;
        while (bottom < c.widgetH && image.pixel(c.widgetW / 2, c.widgetH - 1 - bottom) == kBlack) ++bottom;
        EXPECT_LE(std::abs(top - bottom), 1);
        EXPECT_NEAR(top, barY, 1);
    } else {
        EXPECT_GT(barX, 10);
        for (int y = 0; y < c.widgetH; y += 7) {
            EXPECT_EQ(image.pixel(barX / 2, y), kBlack) << "left bar at " << y;
            EXPECT_EQ(image.pixel(c.widgetW - 1 - barX / 2, y), kBlack) << "right bar at " << y;
            EXPECT_TRUE(Near(image.pixel(c.widgetW / 2, y), lit, 4)) << "picture at " << y;
        }
        int left = 0, right = 0;
        while (left < c.widgetW && image.pixel(left, c.widgetH / 2) == kBlack) ++left;
        while (right < c.widgetW && image.pixel(c.widgetW - 1 - right, c.widgetH / 2) == kBlack) ++right;
        EXPECT_LE(std::abs(left - right), 1);
        EXPECT_NEAR(left, barX, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Views, RendererFitTest,
                         ::testing::Combine(::testing::Values(Kind::kOpenGL, Kind::kSoftware),
                                            ::testing::Values(FitCase{160, 40, 100, 200, true},
                                                              FitCase{40, 160, 200, 100, false},
                                                              FitCase{1920, 1080, 120, 300, true})));

TEST_P(RendererTest, NullPictureClearsToBlackAndALaterPictureShowsAgain) {
    ShowAt(40, 30);
    Picture picture(40, 30, 40, 20, kGrey);
    picture.Fill([](int, int) { return kRed; });
    view_->Show(picture.Frame());
    ASSERT_TRUE(Near(view_->Read().pixel(20, 15), view_->Expected(kRed), 4));

    I420Frame none;
    view_->Show(none);
    const QImage cleared = view_->Read();
    for (int y = 0; y < 30; y += 3) {
        for (int x = 0; x < 40; x += 3) ASSERT_EQ(cleared.pixel(x, y), kBlack) << x << "," << y;
    }
    view_->Show(picture.Frame());
    EXPECT_TRUE(Near(view_->Read().pixel(20, 15), view_->Expected(kRed), 4));
}

// A picture that cannot be what it says is dropped; the view keeps the previous one.
TEST_P(RendererTest, ImpossiblePicturesAreDropped) {
    ShowAt(40, 30);
    Picture good(40, 30, 40, 20, kGrey);
    good.Fill([](int, int) { return kGreen; });
    view_->Show(good.Frame());
    ASSERT_TRUE(Near(view_->Read().pixel(20, 15), view_->Expected(kGreen), 4));

    std::vector<I420Frame> bad;
    for (int i = 0; i < 6; ++i) bad.push_back(good.Frame());
    bad[0].width = -40;
    bad[1].height = 0;
    bad[2].strideY = 10;  // shorter than a row
    bad[3].strideU = 3;
    bad[4].u = nullptr;
    bad[5].width = 0;
    for (const I420Frame& frame : bad) view_->Show(frame);
    EXPECT_TRUE(Near(view_->Read().pixel(20, 15), view_->Expected(kGreen), 4));
}

// Pictures of changing sizes reuse or grow the view's buffers; the latest always shows.
TEST_P(RendererTest, ChangingSizesShowTheLatestPicture) {
    ShowAt(64, 48);
    const Yuv colours[] = {kRed, kGreen, kBlue};
    const int sizes[][2] = {{32, 24}, {128, 96}, {16, 12}};
    for (int i = 0; i < 3; ++i) {
        Picture picture(sizes[i][0], sizes[i][1], sizes[i][0], sizes[i][0] / 2, kGrey);
        picture.Fill([&](int, int) { return colours[i]; });
        view_->Show(picture.Frame());
        const QRgb got = view_->Read().pixel(32, 24);
        // Scaling by a factor other than 1 filters in fixed point: a little wider tolerance.
        EXPECT_TRUE(Near(got, view_->Expected(colours[i]), 8))
            << "size " << sizes[i][0] << " got " << Describe(got) << " expected " << Describe(view_->Expected(colours[i]));
    }
}

// Pictures of changing sizes (and clears) from a producer thread while the GUI thread
// keeps painting; afterwards the last picture shows.
TEST_P(RendererTest, PicturesFromAnotherThreadWhilePainting) {
    ShowAt(64, 48);
    Picture small(64, 48, 64, 32, kGrey), large(160, 120, 176, 88, kWhitePadding), last(64, 48, 64, 32, kGrey);
    small.Fill([](int, int) { return kRed; });
    large.Fill([](int, int) { return kBlue; });
    last.Fill([](int, int) { return kGreen; });
    std::atomic<bool> done{false};
    std::thread producer([&] {
        qjtest::Pacer pacer(std::chrono::microseconds(500));
        for (int i = 0; i < 400; ++i) {
            if (i % 25 == 24) {
                view_->Show(I420Frame{});
            } else {
                view_->Show((i % 2 ? small : large).Frame());
            }
            pacer.Next();
        }
        done.store(true);
    });
    int paints = 0;
    while (!done.load()) {
        view_->Read();
        ++paints;
    }
    producer.join();
    EXPECT_GT(paints, 0);
    view_->Show(last.Frame());
    EXPECT_TRUE(Near(view_->Read().pixel(32, 24), view_->Expected(kGreen), 4));
}

// Counts the paint events a view gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* view) { view->installEventFilter(this); }
    int count() const { return count_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count_;
        return false;
    }

private:
    int count_ = 0;
};

// A view repaints once a new picture has come, whichever thread brought it, and not
// while nothing new comes; a burst of pictures costs a repaint or two, not one each.
TEST_P(RendererTest, RepaintsForEachNewPictureOnly) {
    ShowAt(64, 48);
    PaintCounter paints(view_->widget());
    const Yuv colours[] = {kRed, kGreen, kBlue, kGrey, kRed};
    std::vector<std::unique_ptr<Picture>> pictures;
    for (const Yuv& colour : colours) {
        pictures.emplace_back(new Picture(64, 48, 64, 32, kGrey));
        pictures.back()->Fill([&](int, int) { return colour; });
    }
    for (const auto& picture : pictures) {
        const int before = paints.count();
        std::thread producer([&] { view_->Show(picture->Frame()); });
        producer.join();
        ASSERT_TRUE(qjtest::PumpUntil([&] { return paints.count() > before; }, 5000)) << "no repaint for a picture";
    }

    // A repaint with nothing new would come from a timer as well: only time shows there is
    // none.
    const int settled = paints.count();
    qjtest::PumpFor(400);
    EXPECT_EQ(paints.count(), settled) << "repainted with nothing new";

    std::thread burst([&] {
        for (int i = 0; i < 60; ++i) view_->Show(pictures[i % 4]->Frame());
        view_->Show(pictures[1]->Frame());
    });
    burst.join();
    ASSERT_TRUE(qjtest::PumpUntil([&] { return paints.count() > settled; }, 5000)) << "no repaint for the burst";
    // Repaints come from a timer as well: only time shows no more follow.
    qjtest::PumpFor(300);
    EXPECT_LE(paints.count(), settled + 2) << "a burst of pictures repainted once per picture";
    EXPECT_TRUE(Near(view_->Read().pixel(32, 24), view_->Expected(kGreen), 4)) << "the burst's last picture";
}

// A hidden view keeps the latest picture without painting; shown again, it shows that one.
TEST_P(RendererTest, HiddenViewShowsTheLatestPictureWhenShown) {
    ShowAt(40, 30);
    view_->widget()->hide();
    PaintCounter paints(view_->widget());
    Picture red(40, 30, 40, 20, kGrey), green(40, 30, 40, 20, kGrey);
    red.Fill([](int, int) { return kRed; });
    green.Fill([](int, int) { return kGreen; });
    view_->Show(red.Frame());
    view_->Show(green.Frame());
    // Repaints come from a timer as well: only time shows none follows.
    qjtest::PumpFor(200);
    EXPECT_EQ(paints.count(), 0);
    view_->widget()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_->widget()));
    ASSERT_TRUE(qjtest::PumpUntil([&] { return paints.count() > 0; }, 5000));
    EXPECT_TRUE(Near(view_->Read().pixel(20, 15), view_->Expected(kGreen), 4));
}

// A view whose window is minimised or covered by another window draws nothing; it keeps
// the latest picture and shows that one as soon as it is seen again.
TEST_P(RendererTest, UnseenViewDrawsNothingAndShowsTheLatestPictureWhenSeenAgain) {
    ShowAt(200, 150);
    QWidget* window = view_->widget();
    Picture red(200, 150, 200, 100, kGrey), green(200, 150, 200, 100, kGrey);
    red.Fill([](int, int) { return kRed; });
    green.Fill([](int, int) { return kGreen; });
    const QString id = QString::number(window->winId());

    // What the display server says, to know when the window is hidden.
    std::unique_ptr<WindowVisibility> seen = WindowVisibility::Watch(window->windowHandle());
    auto hidden = [&] { return !window->windowHandle()->isExposed() || seen->Covered(); };
    for (const char* how : {"minimised", "covered"}) {
        std::unique_ptr<QWidget> cover;
        if (std::string(how) == "minimised") {
            ASSERT_TRUE(qjtest::XDo({"windowminimize", "--sync", id}));
        } else {
            // Placed and stacked by the program itself, over the window and its frame.
            cover.reset(new QWidget(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint));
            cover->setGeometry(window->geometry().adjusted(-50, -50, 50, 50));
            cover->setStyleSheet(QStringLiteral("background: #22B591;"));
            cover->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(cover.get()));
            cover->raise();
        }
        ASSERT_TRUE(qjtest::PumpUntil(hidden, 5000)) << how;
        PaintCounter paints(window);
        for (int i = 0; i < 10; ++i) {
            view_->Show((i % 2 ? green : red).Frame());
            // Pictures at a stream's pace: the case's input.
            qjtest::PumpFor(40);
        }
        EXPECT_EQ(paints.count(), 0) << "drew while " << how;
        if (cover) {
            cover.reset();
        } else {
            ASSERT_TRUE(qjtest::XDo({"windowactivate", "--sync", id}));
        }
        ASSERT_TRUE(qjtest::PumpUntil([&] { return !hidden() && paints.count() > 0; }, 5000))
            << "no repaint once seen again after " << how;
        EXPECT_TRUE(Near(view_->Read().pixel(100, 75), view_->Expected(kGreen), 4)) << how;
    }
}

// An odd height has height / 2 chroma rows: whatever lies in memory after them (here a
// colour far from the picture's) never reaches the bottom row.
TEST_P(RendererTest, OddHeightReadsOnlyTheChromaRowsItIsGiven) {
    ShowAt(40, 31);
    Picture picture(40, 31, 40, 20, kGrey);
    picture.Fill([](int, int) { return kBlue; });
    // Picture keeps (height + 1) / 2 chroma rows; the last is past the given ones.
    std::fill(picture.u.begin() + 15 * 20, picture.u.end(), uint8_t(16));
    std::fill(picture.v.begin() + 15 * 20, picture.v.end(), uint8_t(16));
    view_->Show(picture.Frame());
    const QImage image = view_->Read();
    for (const int y : {0, 15, 29, 30}) {
        for (const int x : {2, 20, 37}) {
            EXPECT_TRUE(Near(image.pixel(x, y), view_->Expected(kBlue), 6))
                << "at " << x << "," << y << " got " << Describe(image.pixel(x, y));
        }
    }
}

// A picture of one row is given no chroma row (height / 2 of them): it shows its own
// brightness without colour, never the colour of the picture before it.
TEST_P(RendererTest, OneRowPictureNeverShowsThePreviousColour) {
    ShowAt(40, 30);
    Picture red(40, 30, 40, 20, kGrey);
    red.Fill([](int, int) { return kRed; });
    view_->Show(red.Frame());
    ASSERT_TRUE(Near(view_->Read().pixel(20, 15), view_->Expected(kRed), 6));
    Picture line(40, 1, 40, 20, kGrey);
    line.Fill([](int, int) { return kBlue; });
    view_->Show(line.Frame());
    const QImage image = view_->Read();
    // Drawn one pixel high across the middle of the view.
    const Yuv blueWithoutColour{kBlue.y, 128, 128};
    bool shown = false;
    for (int y = 13; y <= 16; ++y) shown = shown || Near(image.pixel(20, y), view_->Expected(blueWithoutColour), 8);
    EXPECT_TRUE(shown) << "got " << Describe(image.pixel(20, 14)) << " / " << Describe(image.pixel(20, 15));
}

// A picture scaled to the view: each quadrant lands where it belongs, right up to the
// seams and corners, also after the view is resized with no new picture.
struct ScaleCase {
    int pictureW, pictureH, strideY, viewW, viewH, resizedW, resizedH;
};

class RendererScaleTest : public ::testing::TestWithParam<std::tuple<Kind, ScaleCase>> {};

TEST_P(RendererScaleTest, QuadrantsLandWhereTheyBelong) {
    const ScaleCase c = std::get<1>(GetParam());
    auto view = MakeView(std::get<0>(GetParam()));
    ASSERT_TRUE(ShowAtHelper(*view, c.viewW, c.viewH));
    Picture picture(c.pictureW, c.pictureH, c.strideY, (c.strideY + 1) / 2, kWhitePadding);
    picture.Fill([&](int x, int y) { return Quadrant(x, y, c.pictureW, c.pictureH); });
    view->Show(picture.Frame());
    for (const QSize size : {QSize(c.viewW, c.viewH), QSize(c.resizedW, c.resizedH)}) {
        if (size != view->widget()->size()) {
            view->widget()->setFixedSize(size);
            ASSERT_TRUE(qjtest::PumpUntil([&] { return view->widget()->size() == size; }, 5000));
            QCoreApplication::processEvents();  // what the resize posted
        }
        const QImage image = view->Read();
        ASSERT_EQ(image.size(), size);
        const int w = size.width(), h = size.height();
        // Quadrant centres, three pixels either side of each seam, three pixels inside the corners.
        const int xs[] = {3, w / 4, w / 2 - 4, w / 2 + 3, 3 * w / 4, w - 4};
        const int ys[] = {3, h / 4, h / 2 - 4, h / 2 + 3, 3 * h / 4, h - 4};
        for (const int y : ys) {
            for (const int x : xs) {
                const QRgb expected = view->Expected(Quadrant(x, y, w, h));
                EXPECT_TRUE(Near(image.pixel(x, y), expected, 8))
                    << size.width() << "x" << size.height() << " at " << x << "," << y << " got "
                    << Describe(image.pixel(x, y)) << " expected " << Describe(expected);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Views, RendererScaleTest,
    ::testing::Combine(::testing::Values(Kind::kOpenGL, Kind::kSoftware),
                       ::testing::Values(ScaleCase{1920, 1080, 1920, 480, 270, 723, 407},
                                         ScaleCase{1280, 720, 1344, 640, 360, 1280, 720},
                                         ScaleCase{160, 120, 160, 400, 300, 96, 72})),
    [](const auto& info) {
        const ScaleCase& c = std::get<1>(info.param);
        return std::string(std::get<0>(info.param) == Kind::kOpenGL ? "OpenGL" : "Software") + "_" +
               std::to_string(c.pictureW) + "x" + std::to_string(c.pictureH) + "_in_" + std::to_string(c.viewW) +
               "x" + std::to_string(c.viewH);
    });

INSTANTIATE_TEST_SUITE_P(Views, RendererTest, ::testing::Values(Kind::kOpenGL, Kind::kSoftware),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param == Kind::kOpenGL ? "OpenGL" : "Software");
                         });

}  // namespace

// Screen capture against the real test display: a pattern window drawn by the server is
// read back pixel for pixel by both capturers, the pointer is composited where it
// should be, and the capture thread keeps its pace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "DesktopCaptureFactory.h"
#include "DesktopCapturerDxgi.h"
#include "DesktopCapturerGdi.h"
#include "DesktopCapturerWrapper.h"
#include "FrameCollector.h"
#include "ScreenEnumeration.h"
#include "X11Display.h"
#include "X11ScreenGrabber.h"
#include "X11TestScene.h"

namespace {

using qjtest::CapturedPicture;
using qjtest::FrameCollector;
using qjtest::PatternPixel;

// Desktop placement and size of the pattern window, and the hotspot of the test cursor, which puts
// the cursor's top-left at pointer minus (5, 3).
constexpr int kPatternX = 301;
constexpr int kPatternY = 203;
constexpr int kPatternW = 250;
constexpr int kPatternH = 180;
constexpr int kHotX = 5;
constexpr int kHotY = 3;

// Builds parameters with format 0; a rectangle of all zeros selects the whole source, and fps
// defaults to 30.
qjdc::CaptureParams Params(int source, int left = 0, int top = 0, int right = 0, int bottom = 0,
                           bool cursor = false, int fps = 30) {
    qjdc::CaptureParams p;
    p.source = source;
    p.format = 0;
    p.fps = fps;
    p.left = left;
    p.top = top;
    p.right = right;
    p.bottom = bottom;
    p.captureCursor = cursor;
    return p;
}

// Counts the pattern pixels of the picture (whose top-left is desktop point originX,
// originY) that differ from the pattern window.
int PatternMismatches(const CapturedPicture& picture, int originX, int originY, bool report = true) {
    int bad = 0;
    for (int y = 0; y < kPatternH; ++y) {
        for (int x = 0; x < kPatternW; ++x) {
            // Pattern coordinates are turned into picture coordinates, and pixels outside the
            // picture are skipped, so a picture holding part of the pattern is checked only where
            // they overlap. With origin (308, 212) pattern column 7 lands on picture column 0.
            const int px = kPatternX + x - originX, py = kPatternY + y - originY;
            if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) continue;
            if (picture.Rgb(px, py) != PatternPixel(x, y)) {
                // Only the first three mismatches are reported; the count goes on so the caller
                // can compare totals.
                if (report && bad < 3) {
                    ADD_FAILURE() << "pixel " << px << "," << py << " is " << std::hex << picture.Rgb(px, py)
                                  << " instead of " << PatternPixel(x, y);
                }
                ++bad;
            }
        }
    }
    return bad;
}

class ScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scene_.ok()) << "no X display";
        // The pattern window carries the test cursor, so the pointer shows that cursor whenever it
        // is over the pattern.
        pattern_ = scene_.CreateWindow(kPatternX, kPatternY, kPatternW, kPatternH, true);
        scene_.SetTestCursor(pattern_, kHotX, kHotY);
        ASSERT_TRUE(scene_.MapAndWait(pattern_));
        // Keep the pointer off the pattern unless a test puts it there.
        scene_.MovePointer(5, 5);
    }

    // Starts the capturer, waits for a few pictures and returns the latest one.
    CapturedPicture CaptureWith(qjdc::DesktopCapturer& capturer, const qjdc::CaptureParams& params) {
        // The collector lives in this call, so the capturer is stopped and its callback cleared
        // before the collector is destroyed.
        FrameCollector frames;
        capturer.SetCallback(&frames);
        EXPECT_EQ(capturer.Start(params), 0);
        EXPECT_TRUE(frames.WaitForMore(3, 5000));
        capturer.Stop();
        capturer.SetCallback(nullptr);
        // Every picture received must leave the second and third planes null with zero strides.
        EXPECT_TRUE(frames.NullPlanesOk());
        return frames.Last();
    }

    qjtest::X11TestScene scene_;
    Window pattern_ = 0;
};

struct GrabCase {
    const char* name;
    int kind;  // factory kind: 1 GDI, 2 duplication, 0 automatic
    int source;
    int left, top, right, bottom;
    int width, height;  // expected picture size
};

class ScreenPatternTest : public ScreenCaptureTest, public ::testing::WithParamInterface<GrabCase> {};

TEST_P(ScreenPatternTest, CapturesThePatternExactly) {
    const GrabCase& c = GetParam();
    auto capturer = qjdc::CreateDesktopCapturer(c.kind);
    CapturedPicture picture = CaptureWith(*capturer, Params(c.source, c.left, c.top, c.right, c.bottom));
    // The parameters request format 0, and the delivered picture reports format 1.
    EXPECT_EQ(picture.format, 1);
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, c.height);
    // Rows may carry padding, so the stride is at least four bytes per pixel but can be more.
    EXPECT_GE(picture.stride, picture.width * 4);
    // For whole-desktop and monitor cases left and top are 0, so the picture origin is the desktop
    // origin.
    EXPECT_EQ(PatternMismatches(picture, c.left, c.top), 0);
}

// Rectangle sizes follow from right − left and bottom − top: (301 + 100) − (301 − 10) = 110 wide
// and (203 + 50) − (203 − 20) = 70 high.
INSTANTIATE_TEST_SUITE_P(
    Grabs, ScreenPatternTest,
    ::testing::Values(GrabCase{"GdiWholeDesktop", 1, -1, 0, 0, 0, 0, 1920, 1080},
                      GrabCase{"GdiMonitor0", 1, 0, 0, 0, 0, 0, 1920, 1080},
                      GrabCase{"GdiRectangle", 1, 0, kPatternX - 10, kPatternY - 20, kPatternX + 100, kPatternY + 50,
                               110, 70},
                      GrabCase{"GdiRectangleInsidePattern", 1, 0, kPatternX + 7, kPatternY + 9, kPatternX + 57,
                               kPatternY + 19, 50, 10},
                      GrabCase{"DuplicationMonitor0", 2, 0, 0, 0, 0, 0, 1920, 1080},
                      GrabCase{"AutomaticMonitor0", 0, 0, 0, 0, 0, 0, 1920, 1080},
                      GrabCase{"AutomaticRectangle", 0, 0, kPatternX, kPatternY, kPatternX + 33, kPatternY + 44, 33,
                               44}),
    [](const ::testing::TestParamInfo<GrabCase>& info) { return std::string(info.param.name); });

// The rectangle 1900–1950 × 1060–1100 overruns the 1920 × 1080 desktop by 30 columns and 20 rows,
// so picture columns 20–49 and rows 20–39 lie outside and must be black.
TEST_F(ScreenCaptureTest, RectangleReachingOffTheDesktopIsBlackOutside) {
    auto capturer = qjdc::CreateDesktopCapturer(1);
    CapturedPicture picture = CaptureWith(*capturer, Params(0, 1900, 1060, 1950, 1100));
    ASSERT_EQ(picture.width, 50);
    ASSERT_EQ(picture.height, 40);
    for (int y = 0; y < 40; ++y) {
        for (int x = 20; x < 50; ++x) ASSERT_EQ(picture.Rgb(x, y), 0u) << x << "," << y;
    }
    for (int y = 20; y < 40; ++y) {
        for (int x = 0; x < 50; ++x) ASSERT_EQ(picture.Rgb(x, y), 0u) << x << "," << y;
    }
}

// Both grab paths of the X11 layer (shared memory and plain XGetImage) read the same pixels.
TEST_F(ScreenCaptureTest, ShmAndPlainGrabsReadTheSamePixels) {
    auto display = qjx11::X11Display::Open();
    ASSERT_TRUE(display);
    ASSERT_TRUE(display->HasShm()) << "the test display offers MIT-SHM";
    // A fresh grabber per pass prepares the same pattern rectangle once with shared memory and
    // once without.
    for (bool useShm : {true, false}) {
        qjx11::X11ScreenGrabber grabber(*display);
        ASSERT_TRUE(grabber.Prepare({kPatternX, kPatternY, kPatternX + kPatternW, kPatternY + kPatternH}, useShm));
        EXPECT_EQ(grabber.usesShm(), useShm);
        ASSERT_TRUE(grabber.Grab());
        CapturedPicture picture;
        picture.width = grabber.width();
        picture.height = grabber.height();
        // Rows are copied without the grabber's padding, matching the CapturedPicture layout that
        // PatternMismatches reads.
        for (int row = 0; row < picture.height; ++row) {
            const uint8_t* line = grabber.data() + static_cast<size_t>(row) * grabber.stride();
            picture.pixels.insert(picture.pixels.end(), line, line + picture.width * 4);
        }
        EXPECT_EQ(PatternMismatches(picture, kPatternX, kPatternY), 0) << (useShm ? "shm" : "plain");
    }
}

struct CursorCase {
    const char* name;
    int kind;
    int left, top, right, bottom;  // empty: monitor 0
    bool captureCursor;
};

class ScreenCursorTest : public ScreenCaptureTest, public ::testing::WithParamInterface<CursorCase> {};

// The test cursor (columns 0-7 red, 8-15 blue, hotspot 5,3) lies with its top-left at
// pointer − hotspot; pixels it does not cover keep the pattern; clipped at the edges.
TEST_P(ScreenCursorTest, CompositesThePointer) {
    const CursorCase& c = GetParam();
    // The pointer sits at pattern (50, 40), which puts the cursor's top-left at desktop (346,
    // 240).
    const int pointerX = kPatternX + 50, pointerY = kPatternY + 40;
    scene_.MovePointer(pointerX, pointerY);
    auto capturer = qjdc::CreateDesktopCapturer(c.kind);
    CapturedPicture picture = CaptureWith(*capturer, Params(0, c.left, c.top, c.right, c.bottom, c.captureCursor));
    ASSERT_GT(picture.width, 0);
    // The cursor box in picture coordinates; for monitor cases left and top are 0, so it is the
    // desktop position.
    const int boxX = pointerX - kHotX - c.left, boxY = pointerY - kHotY - c.top;
    int checked = 0;
    // A 2-pixel margin around the 16 × 16 box checks that pixels next to the cursor still show the
    // pattern; pixels outside the picture are skipped.
    for (int y = boxY - 2; y < boxY + 18; ++y) {
        for (int x = boxX - 2; x < boxX + 18; ++x) {
            if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) continue;
            const int cx = x - boxX, cy = y - boxY;
            const bool inCursor = c.captureCursor && cx >= 0 && cx < 16 && cy >= 0 && cy < 16;
            const uint32_t expected =
                inCursor ? (cx < 8 ? 0xFF0000u : 0x0000FFu) : PatternPixel(x + c.left - kPatternX, y + c.top - kPatternY);
            ASSERT_EQ(picture.Rgb(x, y), expected) << "at " << x << "," << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// Clipped cases worked through: GdiClippedAtTopLeft has left 349 and top 241, so the box starts at
// (−3, −1) and cursor columns 3–15 and rows 1–15 show; GdiClippedAtBottomRight is 42 × 33 with the
// box at (35, 27), so only cursor columns 0–6 and rows 0–5 fit.
INSTANTIATE_TEST_SUITE_P(
    Pointers, ScreenCursorTest,
    ::testing::Values(CursorCase{"GdiRectangle", 1, kPatternX, kPatternY, kPatternX + 200, kPatternY + 150, true},
                      // The rectangle starts inside the cursor: only its lower right part shows.
                      CursorCase{"GdiClippedAtTopLeft", 1, kPatternX + 48, kPatternY + 38, kPatternX + 120,
                                 kPatternY + 100, true},
                      CursorCase{"GdiClippedAtBottomRight", 1, kPatternX + 10, kPatternY + 10, kPatternX + 52,
                                 kPatternY + 43, true},
                      CursorCase{"GdiWithoutCursor", 1, kPatternX, kPatternY, kPatternX + 200, kPatternY + 150, false},
                      CursorCase{"DuplicationMonitor", 2, 0, 0, 0, 0, true},
                      CursorCase{"DuplicationWithoutCursor", 2, 0, 0, 0, 0, false}),
    [](const ::testing::TestParamInfo<CursorCase>& info) { return std::string(info.param.name); });

// On a still screen the pointer moves: its old place shows the screen again, not a
// cursor left over from an earlier picture.
TEST_F(ScreenCaptureTest, MovedPointerLeavesNoTrail) {
    for (int kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        // The collector is declared before the capturer so it is destroyed after it.
        FrameCollector frames;  // outlives the capturer
        auto capturer = qjdc::CreateDesktopCapturer(kind);
        capturer->SetCallback(&frames);
        scene_.MovePointer(kPatternX + 30, kPatternY + 30);
        ASSERT_EQ(capturer->Start(Params(0, 0, 0, 0, 0, true)), 0);
        ASSERT_TRUE(frames.WaitForMore(3, 5000));
        // The cursor's top-left pixel is red, so its presence at the first place proves the cursor
        // is being drawn.
        ASSERT_EQ(frames.Last().Rgb(kPatternX + 30 - kHotX, kPatternY + 30 - kHotY), 0xFF0000u);
        scene_.MovePointer(kPatternX + 150, kPatternY + 100);
        // Waiting for red at the new place ensures a picture with the moved pointer arrived; the
        // two further pictures give the capturer time to redraw the old place.
        ASSERT_TRUE(qjtest::WaitUntil(
            [&] { return frames.Last().Rgb(kPatternX + 150 - kHotX, kPatternY + 100 - kHotY) == 0xFF0000u; }, 5000));
        ASSERT_TRUE(frames.WaitForMore(2, 5000));
        capturer->Stop();
        // The new box, 446–461 × 300–315, lies wholly inside the pattern, so exactly 16 × 16 = 256
        // pattern pixels differ; any leftover cursor at the old place would raise the count.
        EXPECT_EQ(PatternMismatches(frames.Last(), 0, 0, false), 16 * 16) << "only the cursor's new place differs";
    }
}

TEST_F(ScreenCaptureTest, DuplicationClipsPointerAtTheMonitorEdge) {
    // A corner window carries the test cursor; only the cursor's top-left 10 × 8 pixels
    // fall inside the monitor.
    Window corner = scene_.CreateWindow(1890, 1060, 30, 20, true, 0x123456);
    scene_.SetTestCursor(corner, kHotX, kHotY);
    ASSERT_TRUE(scene_.MapAndWait(corner));
    // The box starts at (1910, 1072), so 1920 − 1910 = 10 columns and 1080 − 1072 = 8 rows fit: 8
    // red columns then 2 blue.
    scene_.MovePointer(1915, 1075);
    auto capturer = qjdc::CreateDesktopCapturer(2);
    CapturedPicture picture = CaptureWith(*capturer, Params(0, 0, 0, 0, 0, true));
    ASSERT_EQ(picture.width, 1920);
    ASSERT_EQ(picture.height, 1080);
    const int boxX = 1915 - kHotX, boxY = 1075 - kHotY;
    for (int y = boxY; y < 1080; ++y) {
        for (int x = boxX; x < 1920; ++x) {
            ASSERT_EQ(picture.Rgb(x, y), x - boxX < 8 ? 0xFF0000u : 0x0000FFu) << x << "," << y;
        }
    }
    // The pixels just left of and above the box show the corner window's colour, proving the
    // cursor is not drawn shifted.
    EXPECT_EQ(picture.Rgb(boxX - 1, boxY), 0x123456u);
    EXPECT_EQ(picture.Rgb(boxX, boxY - 1), 0x123456u);
}

struct StartCase {
    const char* name;
    int kind;  // 1 GDI, 2 duplication, 0 automatic, 10 window capturer
    qjdc::CaptureParams params;
    int expected;
};

class StartResultTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartResultTest, ReturnsTheDocumentedResult) {
    const StartCase& c = GetParam();
    FrameCollector frames;  // outlives the capturer
    // Kind 10 is the test's own marker for the window capturer; other kinds go to the desktop
    // factory.
    auto capturer = c.kind == 10 ? qjdc::CreateWindowCapturer(0) : qjdc::CreateDesktopCapturer(c.kind);
    ASSERT_TRUE(capturer);
    capturer->SetCallback(&frames);
    // Stop is called whether or not Start succeeded.
    EXPECT_EQ(capturer->Start(c.params), c.expected);
    capturer->Stop();
}

qjdc::CaptureParams WithFormat(int format) {
    auto p = Params(0);
    p.format = format;
    return p;
}

// Expected results by case: formats other than 0 and 1 give −3 on every capturer; an unknown
// display gives −2 for GDI and automatic but −1 for duplication, which also refuses the whole
// desktop; fps of 0 or below gives −1.
INSTANTIATE_TEST_SUITE_P(
    Results, StartResultTest,
    ::testing::Values(StartCase{"GdiFormat2", 1, WithFormat(2), -3}, StartCase{"GdiFormat1", 1, WithFormat(1), 0},
                      StartCase{"DuplicationFormat5", 2, WithFormat(5), -3},
                      StartCase{"WindowFormat3", 10, WithFormat(3), -3},
                      StartCase{"AutomaticFormatMinus1", 0, WithFormat(-1), -3},
                      StartCase{"GdiUnknownDisplay", 1, Params(9), -2},
                      StartCase{"GdiNegativeDisplay", 1, Params(-5), -2},
                      StartCase{"DuplicationUnknownDisplay", 2, Params(9), -1},
                      StartCase{"DuplicationWholeDesktop", 2, Params(-1), -1},
                      StartCase{"AutomaticUnknownDisplay", 0, Params(9), -2},
                      StartCase{"GdiZeroFps", 1, Params(0, 0, 0, 0, 0, false, 0), -1},
                      StartCase{"DuplicationNegativeFps", 2, Params(0, 0, 0, 0, 0, false, -20), -1}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(CaptureFactoryTest, KindsGiveTheDocumentedCapturers) {
    EXPECT_NE(dynamic_cast<qjdc::DesktopCapturerGdi*>(qjdc::CreateDesktopCapturer(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<qjdc::DesktopCapturerDxgi*>(qjdc::CreateDesktopCapturer(2).get()), nullptr);
    // Kind 0, any unknown kind such as 3, and −1 all produce the automatic wrapper.
    for (int kind : {0, 3, -1}) {
        EXPECT_NE(dynamic_cast<qjdc::DesktopCapturerWrapper*>(qjdc::CreateDesktopCapturer(kind).get()), nullptr);
    }
    EXPECT_TRUE(qjdc::CreateWindowCapturer(0));
    EXPECT_TRUE(qjdc::CreateWindowCapturer(1));
    // Window capturer kinds 0 and 1 exist; other kinds give a null pointer.
    EXPECT_FALSE(qjdc::CreateWindowCapturer(2));
    EXPECT_FALSE(qjdc::CreateWindowCapturer(-1));
}

struct ChoiceCase {
    const char* name;
    qjdc::CaptureParams params;
    bool duplication;
};

class AutomaticChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AutomaticChoiceTest, PicksTheCapturer) {
    // The expected choices below hold only when fast capture is available.
    ASSERT_TRUE(qjdc::IsFastCaptureAvailable()) << "the test display offers MIT-SHM";
    FrameCollector frames;  // outlives the capturer
    qjdc::DesktopCapturerWrapper wrapper;
    wrapper.SetCallback(&frames);
    ASSERT_EQ(wrapper.Start(GetParam().params), 0);
    // inner() exposes the capturer the wrapper chose during Start.
    const bool isDuplication = dynamic_cast<qjdc::DesktopCapturerDxgi*>(wrapper.inner()) != nullptr;
    const bool isGdi = dynamic_cast<qjdc::DesktopCapturerGdi*>(wrapper.inner()) != nullptr;
    EXPECT_EQ(isDuplication, GetParam().duplication);
    EXPECT_EQ(isGdi, !GetParam().duplication);
    EXPECT_TRUE(frames.WaitForMore(2, 5000));
    wrapper.Stop();
    // After Stop the wrapper holds no inner capturer.
    EXPECT_EQ(wrapper.inner(), nullptr);
}

// Whole desktop and rectangles go to GDI; a whole monitor goes to duplication.
INSTANTIATE_TEST_SUITE_P(Choices, AutomaticChoiceTest,
                         ::testing::Values(ChoiceCase{"WholeDesktopUsesGdi", Params(-1), false},
                                           ChoiceCase{"RectangleUsesGdi", Params(0, 100, 100, 500, 400), false},
                                           ChoiceCase{"WholeMonitorUsesDuplication", Params(0), true}),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// A second Start replaces what the first one chose, whichever capturer that was.
TEST(CaptureLifecycleTest, AutomaticRestartFollowsTheNewParameters) {
    FrameCollector frames;  // outlives the capturer
    qjdc::DesktopCapturerWrapper wrapper;
    wrapper.SetCallback(&frames);
    ASSERT_EQ(wrapper.Start(Params(0)), 0);
    ASSERT_TRUE(frames.WaitForMore(2, 5000));
    EXPECT_EQ(frames.Last().width, 1920);
    // Rectangle 10, 20, 74, 68 gives a 64 × 48 picture, which only the GDI capturer serves.
    ASSERT_EQ(wrapper.Start(Params(0, 10, 20, 74, 68)), 0);
    EXPECT_NE(dynamic_cast<qjdc::DesktopCapturerGdi*>(wrapper.inner()), nullptr);
    ASSERT_TRUE(frames.WaitForMore(2, 5000));
    EXPECT_EQ(frames.Last().width, 64);
    EXPECT_EQ(frames.Last().height, 48);
    ASSERT_EQ(wrapper.Start(Params(0)), 0);
    EXPECT_NE(dynamic_cast<qjdc::DesktopCapturerDxgi*>(wrapper.inner()), nullptr);
    ASSERT_TRUE(frames.WaitForMore(2, 5000));
    EXPECT_EQ(frames.Last().width, 1920);
}

TEST(CaptureLifecycleTest, BadFormatLeavesARunningCaptureAlone) {
    // Declared first: the capturer must go before its callback.
    FrameCollector frames;
    auto capturer = qjdc::CreateDesktopCapturer(1);
    capturer->SetCallback(&frames);
    ASSERT_EQ(capturer->Start(Params(0, 0, 0, 64, 64)), 0);
    ASSERT_TRUE(frames.WaitForMore(2, 5000));
    auto bad = Params(0, 0, 0, 32, 32);
    bad.format = 2;
    // A Start refused for its format must not stop or change the running 64 × 64 capture: further
    // pictures still arrive 64 wide.
    EXPECT_EQ(capturer->Start(bad), -3);
    EXPECT_TRUE(frames.WaitForMore(3, 5000));
    EXPECT_EQ(frames.Last().width, 64);
}

// Runs a capturer of this kind at the tests' rate until it delivered `count` pictures.
void ExpectOtherCapturerDelivers(int kind, int count) {
    FrameCollector frames;
    auto capturer = qjdc::CreateDesktopCapturer(kind);
    capturer->SetCallback(&frames);
    // GDI runs on a 200 × 100 rectangle, other kinds on the whole monitor.
    ASSERT_EQ(capturer->Start(Params(0, 0, 0, kind == 1 ? 200 : 0, kind == 1 ? 100 : 0)), 0);
    EXPECT_TRUE(frames.WaitForMore(count, 5000));
    capturer->Stop();
}

TEST(CaptureLifecycleTest, StopEndsDeliveryAndStartWorksAgain) {
    for (int kind : {1, 2}) {
        // Declared first: the capturer must go before its callback.
        FrameCollector frames;
        auto capturer = qjdc::CreateDesktopCapturer(kind);
        capturer->SetCallback(&frames);
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(capturer->Start(Params(0, 0, 0, kind == 1 ? 200 : 0, kind == 1 ? 100 : 0)), 0);
            ASSERT_TRUE(frames.WaitForMore(2, 5000)) << "kind " << kind << " round " << round;
            capturer->Stop();
            // Count after Stop returned; it must not change while another capturer runs.
            const int64_t stopped = frames.Count();
            // Another capturer of the same kind and rate has delivered pictures since:
            // a late one of the stopped capture would have come by now.
            ExpectOtherCapturerDelivers(kind, 3);
            EXPECT_EQ(frames.Count(), stopped) << "a picture arrived after Stop returned";
        }
        // Starting twice in a row replaces the running capture.
        ASSERT_EQ(capturer->Start(Params(0)), 0);
        ASSERT_EQ(capturer->Start(Params(0)), 0);
        EXPECT_TRUE(frames.WaitForMore(2, 5000));
    }
}

// At 20 pictures per second the start-to-start distance is 50 ms; the exact figure and
// its jitter are printed here and measured by the capture benchmark.
TEST(CapturePacingTest, TwentyFramesPerSecondAreFiftyMillisecondsApart) {
    // Declared first: the capturer must go before its callback.
    FrameCollector frames;
    auto capturer = qjdc::CreateDesktopCapturer(1);
    capturer->SetCallback(&frames);
    // 20 fps on a 320 × 240 rectangle with the cursor drawn.
    ASSERT_EQ(capturer->Start(Params(0, 0, 0, 320, 240, true, 20)), 0);
    // 101 pictures give 100 intervals; at 50 ms each that is about 5 s, well under the 20 s limit.
    ASSERT_TRUE(frames.WaitForMore(101, 20000));
    capturer->Stop();
    const auto times = frames.Times();
    ASSERT_GE(times.size(), 101u);
    double sum = 0, sumSq = 0;
    const int n = 100;
    for (int i = 1; i <= n; ++i) {
        // NowNs times are nanoseconds, so dividing by 1e6 gives milliseconds.
        const double ms = (times[i] - times[i - 1]) / 1e6;
        sum += ms;
        sumSq += ms * ms;
    }
    const double mean = sum / n;
    // Variance is the mean square minus the squared mean; the max with 0 keeps rounding from
    // handing a tiny negative value to sqrt.
    const double deviation = std::sqrt(std::max(0.0, sumSq / n - mean * mean));
    std::printf("20 fps delivery: mean interval %.2f ms, standard deviation %.2f ms over %d intervals\n", mean,
                deviation, n);
    // Loose on purpose: a loaded machine oversleeps, it never paces faster.
    EXPECT_GT(mean, 48.0);
    // The upper bound allows a loaded machine to fall to about 10 pictures per second.
    EXPECT_LT(mean, 100.0);
}

}  // namespace

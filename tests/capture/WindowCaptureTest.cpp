// Window capture and the window list against real windows under the test window
// manager: a covered window is read from its own picture, a minimised one turns into the
// black placeholder, a destroyed one ends the pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <functional>
#include <string>

#include "DesktopCaptureFactory.h"
#include "FrameCollector.h"
#include "ScreenEnumeration.h"
#include "X11TestScene.h"

namespace {

using qjtest::CapturedPicture;
using qjtest::FrameCollector;
using qjtest::PatternPixel;

constexpr int kTargetX = 400;  // asked for; the window manager may place it elsewhere
constexpr int kTargetY = 300;
constexpr int kTargetW = 240;
constexpr int kTargetH = 160;

qjdc::CaptureParams WindowParams(Window window, bool cursor) {
    qjdc::CaptureParams p;
    p.source = static_cast<int>(window);
    p.fps = 30;
    p.captureCursor = cursor;
    return p;
}

class WindowCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scene_.ok()) << "no X display";
        target_ = scene_.CreateWindow(kTargetX, kTargetY, kTargetW, kTargetH, false);
        scene_.SetTitle(target_, "qj capture target");
        scene_.SetPid(target_, getppid());
        ASSERT_TRUE(scene_.MapAndWait(target_));
        // The window manager decides where the window goes.
        ASSERT_TRUE(scene_.SettledOrigin(target_, &originX_, &originY_));
        // A window above it covering all of it, carrying the test cursor.
        cover_ = scene_.CreateWindow(originX_ - 20, originY_ - 20, kTargetW + 40, kTargetH + 40, true, 0x00FF00);
        scene_.SetTestCursor(cover_, 5, 3);
        ASSERT_TRUE(scene_.MapAndWait(cover_));
        scene_.MovePointer(5, 5);
    }

    qjtest::X11TestScene scene_;
    Window target_ = 0;
    Window cover_ = 0;
    int originX_ = 0;
    int originY_ = 0;
};

int Mismatches(const CapturedPicture& picture, int skipX = -100, int skipY = -100) {
    int bad = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (x >= skipX && x < skipX + 16 && y >= skipY && y < skipY + 16) continue;
            if (picture.Rgb(x, y) != PatternPixel(x, y) && ++bad <= 3) {
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << picture.Rgb(x, y);
            }
        }
    }
    return bad;
}

TEST_F(WindowCaptureTest, CoveredWindowIsCapturedExactly) {
    // Declared first: the capturer must go before its callback.
    FrameCollector frames;
    auto capturer = qjdc::CreateWindowCapturer(0);
    capturer->SetCallback(&frames);
    ASSERT_EQ(capturer->Start(WindowParams(target_, false)), 0);
    ASSERT_TRUE(frames.WaitForMore(3, 5000));
    CapturedPicture picture = frames.Last();
    ASSERT_EQ(picture.width, kTargetW);
    ASSERT_EQ(picture.height, kTargetH);
    EXPECT_EQ(Mismatches(picture), 0);
}

// The pointer is drawn at pointer − hotspot − the window's own origin.
TEST_F(WindowCaptureTest, PointerIsPlacedRelativeToTheWindow) {
    const int pointerX = originX_ + 60, pointerY = originY_ + 50;
    scene_.MovePointer(pointerX, pointerY);
    // Declared first: the capturer must go before its callback.
    FrameCollector frames;
    auto capturer = qjdc::CreateWindowCapturer(1);
    capturer->SetCallback(&frames);
    ASSERT_EQ(capturer->Start(WindowParams(target_, true)), 0);
    ASSERT_TRUE(frames.WaitForMore(3, 5000));
    CapturedPicture picture = frames.Last();
    ASSERT_EQ(picture.width, kTargetW);
    const int boxX = 60 - 5, boxY = 50 - 3;
    for (int y = boxY; y < boxY + 16; ++y) {
        for (int x = boxX; x < boxX + 16; ++x) {
            ASSERT_EQ(picture.Rgb(x, y), x - boxX < 8 ? 0xFF0000u : 0x0000FFu) << x << "," << y;
        }
    }
    EXPECT_EQ(Mismatches(picture, boxX, boxY), 0);
}

// Minimised, or moved to another desktop: the window exists but is not shown, so the
// pictures turn into the 64 × 64 black placeholder; shown again, they return.
TEST_F(WindowCaptureTest, HiddenWindowGivesBlackPlaceholder) {
    struct Way {
        const char* name;
        std::function<bool()> hide;
        std::function<bool()> show;
    } ways[] = {
        {"minimised", [&] { return scene_.Iconify(target_); }, [&] { return scene_.MapAndWait(target_); }},
        {"other desktop",
         [&] {
             scene_.MoveToDesktop(target_, 1);
             return qjtest::WaitUntil([&] { return !scene_.Shown(target_); }, 5000);
         },
         [&] {
             scene_.MoveToDesktop(target_, 0);
             return qjtest::WaitUntil([&] { return scene_.Shown(target_); }, 5000);
         }},
    };
    ASSERT_GE(scene_.DesktopCount(), 2) << "the test window manager offers several desktops";
    // Declared first: the capturer must go before its callback.
    FrameCollector frames;
    auto capturer = qjdc::CreateWindowCapturer(0);
    capturer->SetCallback(&frames);
    ASSERT_EQ(capturer->Start(WindowParams(target_, true)), 0);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(qjtest::WaitUntil([&] { return frames.Last().width == kTargetW; }, 5000));
        ASSERT_TRUE(way.hide());
        ASSERT_TRUE(qjtest::WaitUntil([&] { return frames.Last().width == 64; }, 5000));
        ASSERT_TRUE(frames.WaitForMore(2, 5000));
        CapturedPicture picture = frames.Last();
        EXPECT_EQ(picture.width, 64);
        EXPECT_EQ(picture.height, 64);
        EXPECT_EQ(picture.stride, 256);
        EXPECT_TRUE(std::all_of(picture.pixels.begin(), picture.pixels.end(), [](uint8_t b) { return b == 0; }));
        ASSERT_TRUE(way.show());
        EXPECT_TRUE(qjtest::WaitUntil([&] { return frames.Last().width == kTargetW; }, 5000));
    }
}

TEST_F(WindowCaptureTest, DestroyedWindowEndsThePictures) {
    // Declared first: the capturer must go before its callback.
    FrameCollector frames;
    auto capturer = qjdc::CreateWindowCapturer(0);
    capturer->SetCallback(&frames);
    // A capturer of the window above it, at the same rate, shows that the first one had
    // its turns to grab: the window gives no sign of a grab that found nothing.
    FrameCollector coverFrames;
    auto coverCapturer = qjdc::CreateWindowCapturer(0);
    coverCapturer->SetCallback(&coverFrames);
    ASSERT_EQ(coverCapturer->Start(WindowParams(cover_, false)), 0);
    ASSERT_EQ(capturer->Start(WindowParams(target_, true)), 0);
    ASSERT_TRUE(frames.WaitForMore(2, 5000));
    scene_.Destroy(target_);
    ASSERT_TRUE(coverFrames.WaitForMore(3, 5000));  // a grab in flight may still deliver
    const int64_t after = frames.Count();
    ASSERT_TRUE(coverFrames.WaitForMore(12, 5000));
    EXPECT_EQ(frames.Count(), after);
    capturer->Stop();
    // A window id that never existed behaves the same.
    ASSERT_EQ(capturer->Start(WindowParams(0x7ffffff, true)), 0);
    ASSERT_TRUE(coverFrames.WaitForMore(6, 5000));
    EXPECT_EQ(frames.Count(), after);
    capturer->Stop();
    coverCapturer->Stop();
}

class WindowListTest : public ::testing::Test {
protected:
    Window Make(const std::string& title, long pid, int x) {
        Window w = scene_.CreateWindow(x, 600, 80, 60, false, 0x808080);
        if (!title.empty()) scene_.SetTitle(w, title);
        scene_.SetPid(w, pid);
        EXPECT_TRUE(scene_.MapAndWait(w));
        return w;
    }

    static bool Listed(Window w, std::wstring* title = nullptr) {
        std::vector<qjdc::WindowHandle> windows;
        std::vector<std::wstring> titles = {L"stale"};
        windows.push_back(1);
        EXPECT_TRUE(qjdc::GetCapturableWindows(&windows, &titles));
        EXPECT_EQ(windows.size(), titles.size());
        for (size_t i = 0; i < windows.size(); ++i) {
            if (windows[i] == w) {
                if (title) *title = titles[i];
                return true;
            }
        }
        return false;
    }

    qjtest::X11TestScene scene_;
};

TEST_F(WindowListTest, ListsOnlyCapturableWindowsOfOtherProcesses) {
    ASSERT_TRUE(scene_.ok());
    const long other = getppid();
    Window shown = Make(u8"Grafik \u00dcbersicht \u2713", other, 100);
    Window own = Make("own window", getpid(), 200);
    Window untitled = Make("", other, 300);
    Window minimised = Make("minimised window", other, 400);
    ASSERT_TRUE(scene_.Iconify(minimised));
    Window elsewhere = Make("window on another desktop", other, 500);
    ASSERT_GE(scene_.DesktopCount(), 2);
    scene_.MoveToDesktop(elsewhere, 1);
    ASSERT_TRUE(qjtest::WaitUntil([&] { return !scene_.Shown(elsewhere); }, 5000));

    // The window manager lists a new client a moment after mapping it.
    std::wstring title;
    ASSERT_TRUE(qjtest::WaitUntil([&] { return Listed(shown, &title); }, 5000));
    EXPECT_EQ(title, L"Grafik \u00dcbersicht \u2713");
    EXPECT_FALSE(Listed(own));
    EXPECT_FALSE(Listed(untitled));
    EXPECT_FALSE(Listed(minimised));
    EXPECT_FALSE(Listed(elsewhere));
}

// The list may be asked for from several threads at once; each answer is whole.
TEST_F(WindowListTest, ConcurrentCallersEachGetAWholeList) {
    ASSERT_TRUE(scene_.ok());
    Window shown = Make("listed from many threads", getppid(), 150);
    ASSERT_TRUE(qjtest::WaitUntil([&] { return Listed(shown); }, 5000));
    std::atomic<int> missing{0}, uneven{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                std::vector<qjdc::WindowHandle> windows;
                std::vector<std::wstring> titles;
                qjdc::GetCapturableWindows(&windows, &titles);
                if (windows.size() != titles.size()) ++uneven;
                if (std::find(windows.begin(), windows.end(), shown) == windows.end()) ++missing;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(uneven.load(), 0);
}

}  // namespace

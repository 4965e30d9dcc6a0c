// Monitor enumeration: the one monitor of the test display, and two monitors side by
// side on an X server of our own (Xorg with the dummy driver), where both capturers
// must also find their pixels.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "DesktopCaptureFactory.h"
#include "DesktopCapturerDxgi.h"
#include "FrameCollector.h"
#include "ScreenEnumeration.h"
#include "X11TestScene.h"
#include "TempDir.h"

// posix_spawn below passes this environment to the server unchanged.
extern char** environ;

namespace {

// Each edge is compared on its own so a failure names the edge that differs.
void ExpectRect(const qjdc::DesktopRect& r, int left, int top, int right, int bottom) {
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.right, right);
    EXPECT_EQ(r.bottom, bottom);
}

TEST(MonitorEnumerationTest, TestDisplayHasOneMonitor) {
    // The vector starts with an entry so the test can tell appending from replacing.
    std::vector<int> indices = {42};
    ASSERT_TRUE(qjdc::GetScreenIndices(&indices));
    EXPECT_EQ(indices, (std::vector<int>{42, 0}));  // appended, not replaced

    std::wstring key;
    ASSERT_TRUE(qjdc::GetScreenDeviceKey(0, &key));
    EXPECT_FALSE(key.empty());
    // The test display is a single 1920 × 1080 monitor at the origin.
    ExpectRect(qjdc::GetScreenRect(0, key), 0, 0, 1920, 1080);
    // GetScreenRect needs the key that GetScreenDeviceKey gave for that index; an altered or empty
    // key yields an empty rectangle.
    EXPECT_TRUE(qjdc::GetScreenRect(0, key + L"x").empty());
    EXPECT_TRUE(qjdc::GetScreenRect(0, L"").empty());

    std::wstring desktopKey = L"something";
    // Index −1 stands for the whole desktop: the call succeeds and clears the key, overwriting
    // "something", and the rectangle for −1 with an empty key is the full desktop.
    ASSERT_TRUE(qjdc::GetScreenDeviceKey(-1, &desktopKey));
    EXPECT_TRUE(desktopKey.empty());
    ExpectRect(qjdc::GetScreenRect(-1, L""), 0, 0, 1920, 1080);

    std::wstring missing;
    // Indices past the last monitor and negative ones other than −1 are refused, and their
    // rectangles are empty even with a valid key.
    EXPECT_FALSE(qjdc::GetScreenDeviceKey(1, &missing));
    EXPECT_FALSE(qjdc::GetScreenDeviceKey(-2, &missing));
    EXPECT_TRUE(qjdc::GetScreenRect(1, key).empty());
    EXPECT_TRUE(qjdc::GetScreenRect(-7, key).empty());
}

// An Xorg server with two 1920 × 1080 dummy monitors side by side, started by the test
// and pointed to by DISPLAY while it lives.
class DualMonitorServer : public ::testing::Test {
protected:
    // A missing server, driver or failed start skips the test instead of failing it, so the
    // fixture only runs where the dummy driver setup exists.
    void SetUp() override {
        const char* xorg = "/usr/lib/xorg/Xorg";
        if (access(xorg, X_OK) != 0) GTEST_SKIP() << "Xorg is not installed (xserver-xorg-core)";
        if (access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0) {
            GTEST_SKIP() << "the dummy video driver is not installed (xserver-xorg-video-dummy)";
        }
        ASSERT_TRUE(dir_.Create("qj-dual"));
        const std::string config = dir_.path() + "/xorg.conf";
        // The configuration gives two dummy outputs of 1920 × 1080 with the right one placed
        // RightOf the left, inside a 3840 × 1080 virtual screen that holds both.
        std::ofstream(config) << R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dev"
  Driver "dummy"
  VideoRam 256000
  Option "Monitor-DUMMY0" "left"
  Option "Monitor-DUMMY1" "right"
EndSection
Section "Monitor"
  Identifier "left"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Option "PreferredMode" "1920x1080"
  Option "Primary" "true"
EndSection
Section "Monitor"
  Identifier "right"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Option "Enable" "true"
  Option "PreferredMode" "1920x1080"
  Option "RightOf" "left"
EndSection
Section "Screen"
  Identifier "scr"
  Device "dev"
  Monitor "left"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 1080
  EndSubSection
EndSection
)";
        int fds[2];
        // With -displayfd the server writes its display number to the descriptor given on its
        // command line, here the write end of this pipe.
        ASSERT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The server's stdin reads /dev/null, stdout goes to the file out and stderr is duplicated
        // onto it, which is where a skip message points.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string out = dir_.path() + "/out";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The child closes the read end; only the parent reads the display number.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const std::string log = dir_.path() + "/log";
        std::vector<std::string> args = {xorg, "-displayfd", fd, "-config", config, "-noreset", "-nolisten", "tcp",
                                         "-logfile", log};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, xorg, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end at once, so if the server exits without writing, the read
        // loop below sees end of file instead of blocking.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid_ = -1;
            GTEST_SKIP() << "Xorg could not be started";
        }
        std::string number;
        char c;
        // The server writes its display number once it accepts connections.
        while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        // An empty number means the server closed the pipe without announcing a display, for
        // instance because it failed to start.
        if (number.empty()) GTEST_SKIP() << "Xorg did not come up (see " << out << ")";
        // DISPLAY is switched to the new server for the test's lifetime; the previous value is
        // kept for TearDown.
        const char* previous = getenv("DISPLAY");
        previousDisplay_ = previous ? previous : "";
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }

    void TearDown() override {
        if (!previousDisplay_.empty()) setenv("DISPLAY", previousDisplay_.c_str(), 1);
        // pid_ stays −1 unless the spawn succeeded. The server gets SIGTERM and is polled with
        // WNOHANG every 50 ms for up to 5 s; if it is still alive it is killed and reaped with a
        // blocking wait.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            if (!qjtest::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, 5000, 50)) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        // Removes the temporary directory holding the configuration, the log and the output file.
        dir_.Remove();
    }

    pid_t pid_ = -1;
    qjtest::TempDir dir_;
    std::string previousDisplay_;
};

TEST_F(DualMonitorServer, EnumeratesBothMonitorsAndCapturesEach) {
    std::vector<int> indices;
    ASSERT_TRUE(qjdc::GetScreenIndices(&indices));
    // Exactly two monitors, numbered 0 and 1 in layout order.
    ASSERT_EQ(indices, (std::vector<int>{0, 1}));
    std::wstring key0, key1;
    ASSERT_TRUE(qjdc::GetScreenDeviceKey(0, &key0));
    ASSERT_TRUE(qjdc::GetScreenDeviceKey(1, &key1));
    // The device keys are the output names of the dummy driver.
    EXPECT_EQ(key0, L"DUMMY0");
    EXPECT_EQ(key1, L"DUMMY1");
    ExpectRect(qjdc::GetScreenRect(0, key0), 0, 0, 1920, 1080);
    // The right monitor starts where the left one ends, at x 1920, and the whole desktop spans
    // both, 3840 wide.
    ExpectRect(qjdc::GetScreenRect(1, key1), 1920, 0, 3840, 1080);
    ExpectRect(qjdc::GetScreenRect(-1, L""), 0, 0, 3840, 1080);
    // The key guards against a layout that changed between the two calls.
    EXPECT_TRUE(qjdc::GetScreenRect(1, key0).empty());
    EXPECT_FALSE(qjdc::GetScreenDeviceKey(2, &key0));

    // A pattern on the right monitor, read by the monitor capturer and the desktop one.
    qjtest::X11TestScene scene;
    ASSERT_TRUE(scene.ok());
    // The pattern window sits at desktop x 2020, 100 pixels into the right monitor, so it shows
    // only on monitor 1.
    Window pattern = scene.CreateWindow(1920 + 100, 50, 64, 48, true);
    ASSERT_TRUE(scene.MapAndWait(pattern));
    // The pointer goes to the left monitor, away from the pattern.
    scene.MovePointer(10, 10);

    struct Case {
        int kind;
        int source;
        int width;
        int originX;  // desktop x of the picture's left column
    } cases[] = {{2, 1, 1920, 1920}, {1, 1, 1920, 1920}, {1, -1, 3840, 0}, {0, 1, 1920, 1920}};
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " source " + std::to_string(c.source));
        // Declared first: the capturer must go before its callback.
        qjtest::FrameCollector frames;
        auto capturer = qjdc::CreateDesktopCapturer(c.kind);
        capturer->SetCallback(&frames);
        qjdc::CaptureParams params;
        params.source = c.source;
        params.captureCursor = false;
        ASSERT_EQ(capturer->Start(params), 0);
        ASSERT_TRUE(frames.WaitForMore(2, 5000));
        capturer->Stop();
        const auto picture = frames.Last();
        ASSERT_EQ(picture.width, c.width);
        ASSERT_EQ(picture.height, 1080);
        int bad = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                // A picture column is the desktop x minus originX: pattern column 0 at desktop
                // 2020 lands at x 100 on monitor 1 and at x 2020 on the whole desktop.
                bad += picture.Rgb(1920 + 100 + x - c.originX, 50 + y) != qjtest::PatternPixel(x, y);
            }
        }
        EXPECT_EQ(bad, 0);
    }
}

}  // namespace

namespace {

// This server runs no window manager: the window list falls back to the root's mapped
// children, with the same filters.
TEST_F(DualMonitorServer, WindowListWithoutWindowManager) {
    qjtest::X11TestScene scene;
    ASSERT_TRUE(scene.ok());
    // The parent's pid marks windows as belonging to another process; windows carrying the test's
    // own pid must be left out.
    const long other = getppid();
    auto make = [&](const std::string& title, long pid, bool map) {
        Window w = scene.CreateWindow(100, 100, 50, 40, false, 0x404040);
        if (!title.empty()) scene.SetTitle(w, title);
        scene.SetPid(w, pid);
        if (map) {
            EXPECT_TRUE(scene.MapAndWait(w));
        }
        return w;
    };
    Window shown = make("shown window", other, true);
    Window own = make("own window", getpid(), true);
    Window untitled = make("", other, true);
    Window unmapped = make("unmapped window", other, false);
    // The popup carries a title and a foreign pid, so only its override-redirect flag can keep it
    // off the list.
    Window popup = scene.CreateWindow(10, 10, 20, 20, true, 0x101010);  // override-redirect: not a top-level
    scene.SetTitle(popup, "popup");
    scene.SetPid(popup, other);
    ASSERT_TRUE(scene.MapAndWait(popup));

    std::vector<qjdc::WindowHandle> windows;
    std::vector<std::wstring> titles;
    ASSERT_TRUE(qjdc::GetCapturableWindows(&windows, &titles));
    // Window handles and titles come back as parallel vectors, so a window's title sits at the
    // same index.
    auto listed = [&](Window w) { return std::find(windows.begin(), windows.end(), w) != windows.end(); };
    ASSERT_TRUE(listed(shown));
    EXPECT_EQ(titles[std::find(windows.begin(), windows.end(), shown) - windows.begin()], L"shown window");
    // Each excluded window differs from the shown one in a single property: own pid, no title, not
    // mapped.
    EXPECT_FALSE(listed(own));
    EXPECT_FALSE(listed(untitled));
    EXPECT_FALSE(listed(unmapped));
    EXPECT_FALSE(listed(popup));
}

}  // namespace

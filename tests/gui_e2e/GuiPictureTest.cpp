// A still slide on the teacher's screen, and pupils who change their window while it
// stays still: the picture must stay, drawn at the new size at once, although no new
// picture comes. A still screen sends its picture again only now and then (and a class
// on a busy link may miss those), so each change is made with the pupil's link cut:
// what shows then is the picture the pupil's program kept. Driven only by X input on
// desktops of their own on the test LAN, without a compositing manager, every program at
// the scale QJ_GUI_TEACHER_SCALE gives (one ctest entry at 1.0, one at 1.5), with busy
// loops on every core while the pupils act:
//   - a pupil on a 1366x768 laptop screen with the OpenGL view, and one on 1920x1080
//     with the software view;
//   - each resizes its window by its corner, maximises it, goes full screen, comes
//     back, and gives the window its size again; after every step the picture where the
//     pupil watches shows the slide's blocks, each in its colour, at the new size (around
//     the notice of the cut link, once it shows).
// The screens after each step are kept in build/test-artifacts/gui_e2e
// (picture-*.png). The steps build on each other and run in the order written.
#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <cstdio>
#include <vector>

#include "BusyLoops.h"
#include "GuiNode.h"
#include "ScreenSlide.h"
// Last: it brings Xlib, whose macros would clash with the headers above.
#include "NodeScreen.h"

namespace {

using guie2e::ClickOn;
using guie2e::Desktop;
using guie2e::NodePair;
using guie2e::OnSessionPage;
using guie2e::Program;
using guie2e::TypeInto;
using guie2e::WaitFor;
using guie2e::Widget;
using guie2e::WindowOf;
using Clock = std::chrono::steady_clock;

const char kShareName[] = "Geography 4";
constexpr int kTeacherWidth = 1920, kTeacherHeight = 1080;
// After a change, the time the picture has to show at its new size: a repaint, never a
// new picture (the link is cut), but the busy machine's screen and inspector are read
// slowly.
constexpr int kBackWithinMs = 8000;
// Of the slide's blocks, the share that must show in their own colour (the overlay's
// strip may hide one).
constexpr double kShownShare = 0.9;

struct Pupil {
    std::string label;
    int screenWidth = 0, screenHeight = 0;
    bool openGL = false;
    guie2e::Node* node = nullptr;
    Desktop desktop;
    Program program;
    guie2e::NodeScreen screen;
    bool fullScreen = false;
};

struct World {
    NodePair nodes;
    Desktop desktopA;
    Program teacher;
    guie2e::TestProcess slide;
    Pupil pupils[2];
};

std::string Artifact(const std::string& name) { return guie2e::ScaledArtifact("picture-" + name); }

QRect RectOf(const Widget& w) { return QRect(w.x, w.y, w.w, w.h); }

// Where the teacher's whole screen is shown inside a picture area: as large as fits,
// its shape kept, centred.
QRectF SlideIn(const QRect& area) {
    const double s = std::min(area.width() / double(kTeacherWidth), area.height() / double(kTeacherHeight));
    const double w = kTeacherWidth * s, h = kTeacherHeight * s;
    return QRectF(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2, w, h);
}

class GuiPictureTest : public guie2e::WorldSuite<World> {
protected:
    static void SetUpTestSuite() {
        World& w = NewWorld();
        if (!StartNodes(guie2e::Topology::Lab(2)))
            return;
        const struct {
            const char* label;
            int width, height;
            bool openGL;
        } pupils[2] = {{"laptop-opengl", 1366, 768, true}, {"desktop-software", 1920, 1080, false}};
        std::vector<guie2e::Seat> seats = {
            guie2e::Seat("the teacher's", w.nodes.A(), w.desktopA, w.teacher).Settings("tip.discovery=0\n").Scaled()};
        for (int i = 0; i < 2; ++i) {
            Pupil& p = w.pupils[i];
            p.label = pupils[i].label;
            p.screenWidth = pupils[i].width;
            p.screenHeight = pupils[i].height;
            p.openGL = pupils[i].openGL;
            p.node = &w.nodes.Pupil(i);
            seats.push_back(guie2e::Seat("the " + p.label + " pupil's", *p.node, p.desktop, p.program)
                                .Screen(p.screenWidth, p.screenHeight)
                                .Settings("meeting.user.name=Pupil" + std::to_string(i) +
                                          "\ntip.discovery=0\nVideo.OpenGL=" + (p.openGL ? "1" : "0") + "\n")
                                .Scaled());
        }
        if (!StartSeats(seats))
            return;
        for (Pupil& p : w.pupils)
            if (!p.screen.Open(p.node->ns, p.desktop.Display())) {
                Fail("the " + p.label + " pupil's screen cannot be read");
                return;
            }
    }

    static void TearDownTestSuite() {
        if (HaveWorld()) {
            W().slide.Stop();
            for (Program* p : {&W().teacher, &W().pupils[0].program, &W().pupils[1].program})
                p->Stop();
        }
        WorldSuite::TearDownTestSuite();
    }

    void TearDown() override {
        if (!HasFailure() || !HaveWorld())
            return;
        guie2e::KeepScreensOfFailedStep({{"teacher", &W().desktopA},
                                         {W().pupils[0].label, &W().pupils[0].desktop},
                                         {W().pupils[1].label, &W().pupils[1].desktop}},
                                        Artifact);
        for (Pupil& p : W().pupils)
            p.program.PrintLogTail(30);
    }


    static bool PictureArea(Pupil& p, Widget* area, int timeoutMs = 5000) {
        return guie2e::PictureArea(p.program, p.fullScreen, area, timeoutMs);
    }

    // Waits until the picture area is other than `before` (a size changed by the step),
    // then until it shows the slide (around the notice of a cut link); the screen is kept
    // under `step`. The time from the new place to the slide, -1 when the slide did not
    // show.
    static double SlideShowsAfter(Pupil& p, const QRect& before, const std::string& step, QRect* shownIn = nullptr) {
        const auto start = Clock::now();
        Widget area;
        const bool changed = WaitFor([&] { return PictureArea(p, &area, 0) && RectOf(area) != before; }, 10000);
        EXPECT_TRUE(changed) << step << ": the picture's place did not change from " << before.width() << "x"
                             << before.height();
        const auto placed = Clock::now();
        QImage shot;
        double share = 0;
        int reads = 0;
        const bool shows = WaitFor(
            [&] {
                PictureArea(p, &area, 0);
                Widget notice;
                const QRect except = p.program.WaitWidget("label_interrupted", &notice, 0)
                                         ? RectOf(notice).adjusted(-8, -8, 8, 8)
                                         : QRect();
                shot = p.screen.Area(0, 0, p.screenWidth, p.screenHeight);
                share = e2e::ScreenSlide::ShownShare(shot, SlideIn(RectOf(area)), except);
                ++reads;
                return share >= kShownShare;
            },
            kBackWithinMs);
        shot.save(QString::fromStdString(Artifact(p.label + "-" + step)));
        if (shownIn)
            *shownIn = RectOf(area);
        const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        const double after = seconds(Clock::now() - placed);
        printf("%s, %s: in place after %.2f s, %s %.2f s later at screen read %d (%.0f %% of the blocks), in %dx%d\n",
               p.label.c_str(), step.c_str(), seconds(placed - start), shows ? "the slide" : "no slide", after, reads,
               share * 100, area.w, area.h);
        return shows ? after : -1;
    }
};

TEST_F(GuiPictureTest, TheTeacherSharesAStillSlideAndThePupilsSeeIt) {
    World& w = W();
    ASSERT_TRUE(TypeInto(w.teacher, w.desktopA, "lineEdit_create_share", kShareName));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_create_share"));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_screen"));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_share"));
    ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.teacher); }, 30000)) << "the share did not start";
    // The slide covers the teacher's whole screen, and nothing moves on it from now on.
    ASSERT_TRUE(w.desktopA.StartX(w.slide, {std::string(QJ_TESTS_BIN_DIR) + "/qj-screen-pattern", "0", "0",
                                            std::to_string(kTeacherWidth), std::to_string(kTeacherHeight), "still"}));
    std::string ready;
    ASSERT_TRUE(w.slide.WaitForPrefix("ready", ready, 10000));

    for (Pupil& p : w.pupils) {
        SCOPED_TRACE(p.label);
        // The share found on the LAN turns the join panel from "no share" to its list,
        // which moves the manual-input link on a small screen: clicked before, the click
        // could land where the link no longer is. The list breaks a long name in two lines.
        Widget listed;
        ASSERT_TRUE(p.program.Inspector().WaitWidget("label_adminName", &listed, 30000, [](const Widget& label) {
            return QString(label.text).remove(QLatin1Char('\n')) == QLatin1String(kShareName);
        })) << "the share is not in the pupil's list";
        ASSERT_TRUE(ClickOn(p.program, p.desktop, "pushButton_manual_input"));
        ASSERT_TRUE(TypeInto(p.program, p.desktop, "lineEdit_IP", w.nodes.A().address));
        ASSERT_TRUE(ClickOn(p.program, p.desktop, "pushButton_join_share"));
        ASSERT_TRUE(WaitFor([&] { return OnSessionPage(p.program) && !p.program.Visible("label_loading_video"); },
                            30000))
            << "no picture";
        ASSERT_GE(SlideShowsAfter(p, QRect(), "joined"), 0) << "the slide does not show after the join";
    }
}

// Each pupil changes its window while the teacher's screen stays still and its link is
// cut; after each change the slide is there at the new size.
TEST_F(GuiPictureTest, ThePictureStaysThroughResizeMaximiseAndFullScreenWhileTheScreenIsStill) {
    World& w = W();
    qjtest::BusyLoops busy(2 * qjtest::BusyLoops::Cores());
    for (Pupil& p : w.pupils) {
        SCOPED_TRACE(p.label);
        // Cuts the pupil's link for one change and its check, then waits for its
        // pictures to come back.
        const auto step = [&](const std::string& name, const std::function<void()>& change, QRect before,
                              QRect* shownIn = nullptr) {
            ASSERT_TRUE(w.nodes.Lab()->SetOutage(*p.node->lan, true));
            change();
            const double seconds = HasFatalFailure() ? -1 : SlideShowsAfter(p, before, name, shownIn);
            ASSERT_TRUE(w.nodes.Lab()->SetOutage(*p.node->lan, false));
            EXPECT_GE(seconds, 0) << "no slide: " << name;
            EXPECT_TRUE(WaitFor([&] { return !p.program.Visible("label_interrupted"); }, 30000))
                << "the pictures did not come back after " << name;
        };
        Widget window, area;
        ASSERT_TRUE(WindowOf(p.program, "MainWindow", &window));
        ASSERT_TRUE(PictureArea(p, &area));
        const QRect normal = RectOf(window);

        // The corner dragged outwards as far as the screen leaves room, or inwards down
        // to the window's smallest size (910x510 logical pixels); a window that fills a
        // small screen at its smallest size (1366x768 at 1.5) cannot be resized at all.
        const int roomX = p.screenWidth - (window.x + window.w), roomY = p.screenHeight - (window.y + window.h);
        const int spareX = window.w - qRound(910 * guie2e::TeacherScale());
        const int spareY = window.h - qRound(510 * guie2e::TeacherScale());
        const int dx = roomX >= 60 ? std::min(240, roomX - 10) : -std::min(120, spareX);
        const int dy = roomY >= 60 ? std::min(140, roomY - 10) : -std::min(80, spareY);
        const bool resizable = std::abs(dx) >= 20 || std::abs(dy) >= 20;
        if (!resizable)
            printf("%s: the window fills the screen at its smallest size, no resize\n", p.label.c_str());
        if (resizable) step("resized", [&] {
            const QPoint corner(window.x + window.w - 2, window.y + window.h - 2);
            ASSERT_TRUE(p.desktop.Move(corner.x() - 30, corner.y() - 30));
            ASSERT_TRUE(p.desktop.Xdotool({"mousemove", std::to_string(corner.x()), std::to_string(corner.y()),
                                           "mousedown", "1"}));
            for (int i = 1; i <= 4; ++i)
                ASSERT_TRUE(p.desktop.Move(corner.x() + dx * i / 4, corner.y() + dy * i / 4));
            ASSERT_TRUE(p.desktop.Xdotool({"mouseup", "1"}));
            Widget resized;
            ASSERT_TRUE(WaitFor([&] { return WindowOf(p.program, "MainWindow", &resized, 100) &&
                                             RectOf(resized) != normal; },
                                10000))
                << "the window did not resize from its corner (" << window.w << "x" << window.h << ")";
        }, RectOf(area));
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(PictureArea(p, &area));

        step("maximised", [&] { ASSERT_TRUE(ClickOn(p.program, p.desktop, "pushButton_max")); }, RectOf(area));
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(PictureArea(p, &area));

        QRect full;
        step("full-screen", [&] {
            // Over the picture first, as a pupil looks for the button there.
            ASSERT_TRUE(p.desktop.Move(area.cx(), area.cy()) && p.desktop.Move(area.cx() + 20, area.cy() + 10));
            ASSERT_TRUE(ClickOn(p.program, p.desktop, "pushButton_show_fullscreen"));
            ASSERT_TRUE(WaitFor([&] { return p.program.Visible("FullScreenViewWidget"); }, 10000));
            p.fullScreen = true;
        }, RectOf(area), &full);
        if (HasFatalFailure())
            return;

        step("back-from-full-screen", [&] {
            ASSERT_TRUE(p.desktop.Move(full.center().x(), full.center().y()) &&
                        p.desktop.Move(full.center().x() + 20, full.center().y() + 10));
            ASSERT_TRUE(ClickOn(p.program, p.desktop, "pushButton_show_normal"));
            ASSERT_TRUE(WaitFor([&] { return !p.program.Visible("FullScreenViewWidget"); }, 10000));
            p.fullScreen = false;
        }, full);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(PictureArea(p, &area));

        step("restored", [&] { ASSERT_TRUE(ClickOn(p.program, p.desktop, "pushButton_max")); }, RectOf(area));
    }
}

}  // namespace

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
#include <cmath>
#include <cstdio>
#include <vector>

#include "BusyLoops.h"
#include "GuiNode.h"
#include "TestFiles.h"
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
                                          "\ntip.discovery=0\nVideo.OpenGL=" + (p.openGL ? "1" : "0") +
                                          "\nQJScreen.save.path=" + p.node->folder + "\n")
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
        printf("%s, %s: in place after %.2f s\n", p.label.c_str(), step.c_str(),
               std::chrono::duration<double>(placed - start).count());
        return SlideShows(p, step, QRect(), shownIn);
    }

    // Waits until the picture where the pupil watches shows the slide, but for what
    // covers it (the notice of a cut link, once it shows, and `over`, a window over the
    // picture); the screen is kept under `step`. The time it took, -1 when the slide did
    // not show.
    static double SlideShows(Pupil& p, const std::string& step, const QRect& over, QRect* shownIn = nullptr) {
        const auto start = Clock::now();
        Widget area;
        QImage shot;
        double share = 0;
        int reads = 0;
        const bool shows = WaitFor(
            [&] {
                if (!PictureArea(p, &area, 0))
                    return false;
                Widget notice;
                const QRect cut = p.program.WaitWidget("label_interrupted", &notice, 0)
                                      ? RectOf(notice).adjusted(-8, -8, 8, 8)
                                      : QRect();
                shot = p.screen.Area(0, 0, p.screenWidth, p.screenHeight);
                const QRectF slide = SlideIn(RectOf(area));
                // What covers the picture is left out of it: the larger of the two where both do.
                share = e2e::ScreenSlide::ShownShare(shot, slide, cut.isNull() ? over : over.isNull() ? cut : over | cut);
                ++reads;
                return share >= kShownShare;
            },
            kBackWithinMs);
        shot.save(QString::fromStdString(Artifact(p.label + "-" + step)));
        if (shownIn)
            *shownIn = RectOf(area);
        const double after = std::chrono::duration<double>(Clock::now() - start).count();
        printf("%s, %s: %s after %.2f s at screen read %d (%.0f %% of the blocks), in %dx%d\n", p.label.c_str(),
               step.c_str(), shows ? "the slide" : "no slide", after, reads, share * 100, area.w, area.h);
        return shows ? after : -1;
    }

    // The answer window `dialog` at the picture, covering no more of it than any other
    // place on the pupil's screen would (12 logical pixels from the screen's edges).
    static void ExpectBesideThePicture(Pupil& p, const QRect& dialog) {
        Widget area;
        ASSERT_TRUE(PictureArea(p, &area));
        const QRect drawn = SlideIn(RectOf(area)).toAlignedRect();
        const auto covered = [&](const QRect& r) {
            const QRect both = r.intersected(drawn);
            return both.isEmpty() ? 0LL : static_cast<long long>(both.width()) * both.height();
        };
        const int margin = int(std::ceil(12 * guie2e::TeacherScale()));
        long long least = -1;
        for (int y = margin; y + dialog.height() <= p.screenHeight - margin; y += 2)
            for (int x = margin; x + dialog.width() <= p.screenWidth - margin; x += 2) {
                const long long cover = covered(QRect(QPoint(x, y), dialog.size()));
                least = least < 0 ? cover : std::min(least, cover);
            }
        const QRect both = dialog.intersected(drawn);
        printf("%s: answer window %d,%d %dx%d, picture %d,%d %dx%d: covers %dx%d of it, %lld pixels where %lld would do\n",
               p.label.c_str(), dialog.x(), dialog.y(), dialog.width(), dialog.height(), drawn.x(), drawn.y(),
               drawn.width(), drawn.height(), both.width(), both.height(), covered(dialog), least);
        EXPECT_TRUE(dialog.adjusted(-3, -3, 3, 3).intersects(drawn)) << "the answer window is not at the picture";
        EXPECT_TRUE(QRect(0, 0, p.screenWidth, p.screenHeight).contains(dialog)) << "off the pupil's screen";
        // Logical pixels rounded to the server's: two rows or columns either way.
        EXPECT_LE(covered(dialog), least + 2LL * (dialog.width() + dialog.height()))
            << "the answer window covers more of the picture than it must";
    }

    // The teacher acts on its program: the slide that covers its screen goes for the
    // time and comes back as it was, still again.
    static bool TeacherActs(const std::function<bool()>& act) {
        World& w = W();
        w.slide.Stop();
        const bool done = act();
        std::string ready;
        return w.desktopA.StartX(w.slide, {std::string(QJ_TESTS_BIN_DIR) + "/qj-screen-pattern", "0", "0",
                                           std::to_string(kTeacherWidth), std::to_string(kTeacherHeight), "still"}) &&
               w.slide.WaitForPrefix("ready", ready, 10000) && done;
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

// What opens over or around the picture while the teacher's screen stays still: the
// receive dialog of a file the teacher sends, the answer window of a question (beside
// the picture, covering no more of it than any other place would, the question's title
// on it), the "已提交" notice after the answer, another program's window over the
// pupil's window and the pupil's window raised again. While each is open the slide shows
// around it; then, with the pupil's link cut, it goes by the pupil's hand and the kept
// picture shows whole where it was.
TEST_F(GuiPictureTest, ThePictureStaysUnderDialogsNoticesAndOtherWindows) {
    World& w = W();
    const std::string file = w.nodes.A().folder + "/slides.bin";
    ASSERT_TRUE(qjtest::WriteRandomFile(file, 256u << 10, 7));
    const std::string title = "Which river is the longest?";
    for (Pupil& p : w.pupils) {
        SCOPED_TRACE(p.label);
        const std::string name = "Pupil" + std::to_string(&p - w.pupils);
        guie2e::TestProcess other;
        // The teacher's member row of this pupil, right-clicked, its first entry (send a file).
        const auto sendFile = [&] {
            Widget row, menu, chooser;
            return guie2e::RowNamed(w.teacher, "listView", QString::fromStdString(name), &row) &&
                   w.desktopA.Click(row.cx(), row.cy(), 3) && w.teacher.WaitWidget("QMenu", &menu, 5000) &&
                   w.desktopA.Key("Down") && w.desktopA.Key("Return") && WindowOf(w.teacher, "QFileDialog", &chooser) &&
                   TypeInto(w.teacher, w.desktopA, "fileNameEdit", file, "QFileDialog") && w.desktopA.Key("Return");
        };
        // A choice question of this pupil alone: the selection starts with every member
        // picked; cleared, then the pupil's row.
        const auto askQuestion = [&] {
            Widget all, row, census;
            // The send window and the last question's census stay until the teacher closes them.
            return (!w.teacher.Visible("CensusAnswerDialog") ||
                    (ClickOn(w.teacher, w.desktopA, "pushButton_census_answer_close") &&
                     WaitFor([&] { return !w.teacher.Visible("CensusAnswerDialog"); }, 10000))) &&
                   (!w.teacher.Visible("SendFileProgressDialog") ||
                    (ClickOn(w.teacher, w.desktopA, "pushButton_done") &&
                     WaitFor([&] { return !w.teacher.Visible("SendFileProgressDialog"); }, 10000))) &&
                   ClickOn(w.teacher, w.desktopA, "pushButton_question") &&
                   w.teacher.WaitWidget("pushButton_view_select_all_user", &all, 5000,
                                        [](const Widget& b) { return b.checked; }) &&
                   w.desktopA.Click(all.cx(), all.cy()) &&
                   w.teacher.WaitWidget("pushButton_view_select_all_user", &all, 5000,
                                        [](const Widget& b) { return !b.checked; }) &&
                   guie2e::RowNamed(w.teacher, "listView", QString::fromStdString(name), &row) &&
                   w.desktopA.Click(row.cx(), row.cy()) && ClickOn(w.teacher, w.desktopA, "pushButton_view_select_ok") &&
                   TypeInto(w.teacher, w.desktopA, "lineEdit", title, "QuestionTypeDialog") &&
                   ClickOn(w.teacher, w.desktopA, "pushButton_choice") &&
                   WindowOf(w.teacher, "CensusAnswerDialog", &census);
        };
        const auto closeCensus = [&] { return ClickOn(w.teacher, w.desktopA, "pushButton_census_answer_close"); };
        const auto shown = [&](const char* key, QRect* over, int timeoutMs) {
            Widget widget;
            if (!p.program.Inspector().WaitSettled(key, &widget, timeoutMs))
                return false;
            *over = RectOf(widget);
            return true;
        };
        const auto gone = [&](const char* key) { return WaitFor([&] { return !p.program.Visible(key); }, 10000); };
        // The answer window of the question, with its title.
        const auto answerWindow = [&](QRect* over) {
            Widget question;
            return shown("AnswerChoiceDialog", over, 30000) &&
                   p.program.WaitWidget("label_question", &question, 5000, [&](const Widget& l) {
                       return l.text == QString::fromStdString(title);
                   });
        };
        Widget window;
        ASSERT_TRUE(WindowOf(p.program, "MainWindow", &window));
        const struct Step {
            const char* name;
            // What the teacher does first, with the slide away for the time; may be empty.
            std::function<bool()> teacher;
            // What the pupil does before; may be empty.
            std::function<bool()> before;
            // Opens what covers the picture (or waits for it) and says where it is.
            std::function<bool(QRect*)> open;
            // Closes it by the pupil's hand (or waits for it to go), the link cut.
            std::function<bool()> close;
        } steps[] = {
            {"receive-dialog", sendFile, nullptr,
             [&](QRect* over) {
                 Widget done;
                 return shown("ReceiveFileProgressDialog", over, 30000) &&
                        p.program.WaitWidget("pushButton_true", &done, 30000);
             },
             [&] { return ClickOn(p.program, p.desktop, "pushButton_true") && gone("ReceiveFileProgressDialog"); }},
            {"answer-window", askQuestion, nullptr, answerWindow,
             [&] {
                 Widget submit;
                 return ClickOn(p.program, p.desktop, "pushButton_B", 15000) &&
                        p.program.Inspector().WaitSettled("pushButton_submit", &submit, 5000) &&
                        p.desktop.Click(submit.cx(), submit.cy()) && gone("AnswerChoiceDialog");
             }},
            {"submitted-notice", nullptr, nullptr, [&](QRect* over) { return shown("label_submitted", over, 5000); },
             [&] { return gone("label_submitted"); }},
            // The window where the picture has no room below it nor right of it.
            {"answer-window-in-the-corner", askQuestion,
             [&] {
                 return p.desktop.Xdotool({"windowmove", std::to_string(static_cast<unsigned long>(window.window)),
                                           std::to_string(p.screenWidth - window.w),
                                           std::to_string(p.screenHeight - window.h)}) &&
                        WaitFor([&] {
                            Widget moved;
                            return WindowOf(p.program, "MainWindow", &moved, 100) &&
                                   moved.x + moved.w >= p.screenWidth - 20 && moved.y + moved.h >= p.screenHeight - 20;
                        }, 10000);
             },
             answerWindow,
             [&] {
                 return ClickOn(p.program, p.desktop, "pushButton_answer_close", 15000) && gone("AnswerChoiceDialog");
             }},
            {"other-window", closeCensus, nullptr,
             [&](QRect* over) {
                 // Another program's window over the middle of the pupil's window, black
                 // where it has no writing (no colour of the slide's).
                 Widget area;
                 if (!PictureArea(p, &area) ||
                     !p.desktop.StartX(other, {"/usr/bin/xmessage", "-bg", "black", "-fg", "white", "-geometry",
                                               "400x200+" + std::to_string(area.cx() - 200) + "+" +
                                                   std::to_string(area.cy() - 100),
                                               "another program"}))
                     return false;
                 // Its frame too, however the window manager draws it.
                 *over = QRect(area.cx() - 230, area.cy() - 140, 460, 280);
                 // A window the window manager does not give the focus may open under the
                 // pupil's: brought forward as a user would, by activating it.
                 return WaitFor(
                     [&] {
                         // Right of its middle: clear of its writing, its scroll bar and
                         // the title the window manager puts above it.
                         const QImage inside = p.screen.Area(area.cx() + 80, area.cy() - 4, 8, 8);
                         if (!inside.isNull() && qGray(inside.pixel(4, 4)) < 16)
                             return true;
                         const bool activated =
                             p.desktop.Xdotool({"search", "--class", "Xmessage", "windowactivate"});
                         printf("%s: the other window not in sight yet (running %d, activated %d)\n",
                                p.label.c_str(), other.Wait(0) == -1, activated);
                         return false;
                     },
                     20000);
             },
             [&] {
                 return p.desktop.Xdotool({"windowactivate", std::to_string(static_cast<unsigned long>(window.window))});
             }},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            if (step.teacher) {
                ASSERT_TRUE(TeacherActs(step.teacher)) << "the teacher could not act";
            }
            if (step.before) {
                ASSERT_TRUE(step.before()) << "the pupil could not do it";
            }
            QRect over;
            ASSERT_TRUE(step.open(&over)) << "nothing opened";
            EXPECT_GE(SlideShows(p, std::string(step.name) + "-open", over), 0) << "no slide around it";
            if (std::string(step.name).rfind("answer-window", 0) == 0)
                ExpectBesideThePicture(p, over);
            ASSERT_TRUE(w.nodes.Lab()->SetOutage(*p.node->lan, true));
            EXPECT_TRUE(step.close()) << "it did not go";
            EXPECT_GE(SlideShows(p, std::string(step.name) + "-closed", QRect()), 0) << "no slide after it went";
            ASSERT_TRUE(w.nodes.Lab()->SetOutage(*p.node->lan, false));
            EXPECT_TRUE(WaitFor([&] { return !p.program.Visible("label_interrupted"); }, 30000))
                << "the pictures did not come back";
            if (HasFatalFailure())
                return;
        }
        other.Stop();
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

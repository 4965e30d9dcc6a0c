// A lesson as the teacher and a pupil meet it, driven only by X input on desktops
// of their own without a compositing manager: the teacher on 1920x1080, the pupil
// on a 1366x768 laptop screen, both programs at the scale QJ_GUI_TEACHER_SCALE
// gives (Qt's QT_SCALE_FACTOR; one ctest entry at 1.0, one at 1.5):
//   - the lock notice is on the teacher's screen, painted, however busy the
//     machine (16 busy loops run), for its whole time; the lock button itself
//     says whether the share is locked;
//   - the pupil's answer window keeps clear of the middle of the teacher's
//     picture, in the window and in full screen, confirms "已提交"; the
//     teacher's census counts "已作答 n/m" as the answers arrive;
//   - the pupil's window maximises (its button, a double click on its title)
//     and the teacher's picture fills it with its shape kept;
//   - a file's receive dialog opens over the pupil's window; the exit
//     question's two buttons are equally high; no window met is titled
//     "Dialog", "Form" or anything but Chinese.
// Screens are kept in build/test-artifacts/gui_e2e. The steps build on each
// other and run in the order written.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include <chrono>
#include <cmath>
#include <set>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "GuiNode.h"
#include "ProbeProcess.h"
#include "PictureMatch.h"
#include "SanitizerRuntime.h"
#include "TestFiles.h"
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

const char kShareName[] = "Lesson 5";
constexpr int kPupilWidth = 1366, kPupilHeight = 768;
const QColor kTheme(0x22, 0xB5, 0x91);

struct World {
    NodePair nodes;
    Desktop desktopA, desktopB;
    Program teacher, pupil;
    std::string saveA, saveB;
    std::unique_ptr<e2e::ProbeProcess> probe;
    guie2e::NodeScreen screenA;
    // Every window title either program showed.
    std::set<QString> titles;
};
World* g_world = nullptr;
std::string g_skip, g_setupError;

using guie2e::ProgramPath;
double Scale() { return guie2e::TeacherScale(); }
std::string Artifact(const std::string& name) { return guie2e::ScaledArtifact("lesson-" + name); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

QRect RectOf(const Widget& w) { return QRect(w.x, w.y, w.w, w.h); }


bool IsTheme(QRgb c) {
    return std::abs(qRed(c) - kTheme.red()) <= 12 && std::abs(qGreen(c) - kTheme.green()) <= 12 &&
           std::abs(qBlue(c) - kTheme.blue()) <= 12;
}

// The smallest rectangle holding every pixel of the theme colour inside area.
QRect ThemeBounds(const QImage& image, const QRect& area) {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (IsTheme(image.pixel(x, y))) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Busy loops on every core and more, as on the teacher's PC in the lesson.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            loops_.push_back(std::make_unique<guie2e::TestProcess>());
            loops_.back()->Start({"/bin/sh", "-c", "while :; do :; done"});
        }
    }
    ~BusyLoops() {
        for (auto& loop : loops_) {
            loop->Kill(SIGKILL);
            loop->Wait(5000);
            loop->Stop();
        }
    }

private:
    std::vector<std::unique_ptr<guie2e::TestProcess>> loops_;
};

class GuiLessonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_world = new World;
        World& w = *g_world;
        bool skip = false;
        const std::string error = w.nodes.Start(&skip);
        if (!error.empty()) {
            (skip ? g_skip : g_setupError) = error;
            return;
        }
        if (!w.desktopA.Start(w.nodes.A()) ||
            !w.desktopB.Start(w.nodes.B(), std::to_string(kPupilWidth) + "x" + std::to_string(kPupilHeight))) {
            g_setupError = "desktops did not start";
            return;
        }
        if (!w.screenA.Open(w.nodes.A().ns, w.desktopA.Display())) {
            g_setupError = "the teacher's screen cannot be read";
            return;
        }
        w.saveA = w.nodes.A().folder + "/saved";
        w.saveB = w.nodes.B().folder + "/saved";
        mkdir(w.saveA.c_str(), 0700);
        mkdir(w.saveB.c_str(), 0700);
        std::ofstream(w.desktopA.Get("XDG_CONFIG_HOME") + "/QJScreenShare.conf")
            << "QJScreen.save.path=" << w.saveA << "\ntip.discovery=0\n";
        std::ofstream(w.desktopB.Get("XDG_CONFIG_HOME") + "/QJScreenShare.conf")
            << "QJScreen.save.path=" << w.saveB << "\nmeeting.user.name=Bob\ntip.discovery=0\n";
        char scale[16];
        snprintf(scale, sizeof scale, "%g", Scale());
        if (!w.teacher.Start(w.nodes.A(), w.desktopA, {ProgramPath()}, {{"QT_SCALE_FACTOR", scale}}) ||
            !w.pupil.Start(w.nodes.B(), w.desktopB, {ProgramPath()}, {{"QT_SCALE_FACTOR", scale}})) {
            g_setupError = "programs did not start";
            return;
        }
        g_setupError = guie2e::WaitForMainWindows({&w.teacher, &w.pupil});
    }

    // The world's members end in reverse order: probe, programs, desktops, nodes.
    static void TearDownTestSuite() {
        delete g_world;
        g_world = nullptr;
    }

    void SetUp() override {
        if (!g_skip.empty())
            GTEST_SKIP() << g_skip;
        ASSERT_TRUE(g_setupError.empty()) << g_setupError;
    }

    void TearDown() override {
        if (!g_world)
            return;
        NoteTitles();
        guie2e::KeepScreensOfFailedStep(W().desktopA, W().desktopB, Artifact);
    }

    static World& W() { return *g_world; }

    // The titles of the windows both programs show now, for the last step. Menus,
    // drop-down lists and tool-tips have none: no window manager lists them.
    static void NoteTitles() {
        for (Program* p : {&W().teacher, &W().pupil})
            for (const QJsonValue& v : p->Ask("windows").value("windows").toArray()) {
                const QJsonObject window = v.toObject();
                const QString cls = window.value("class").toString();
                if (cls == QLatin1String("QMenu") || cls == QLatin1String("QTipLabel") ||
                    cls == QLatin1String("QComboBoxPrivateContainer"))
                    continue;
                W().titles.insert(cls + QStringLiteral(": ") + window.value("title").toString());
            }
    }

    // The pupil's widget that shows the teacher's picture now.
    static bool PupilPicture(Widget* picture, int timeoutMs = 10000) {
        return WaitFor(
            [&] {
                for (const char* name : {"widget_full_opengl", "widget_full_painter", "widget_view_opengl",
                                         "widget_view_painter"})
                    if (W().pupil.WaitWidget(name, picture, 0))
                        return true;
                return false;
            },
            timeoutMs);
    }

    // The pupil's answer window clear of the middle of the teacher's picture:
    // centred under it along its bottom part, whole on the pupil's screen.
    static void ExpectDockedClearOfTheMiddle(const Widget& dialog, const Widget& picture) {
        const QRect d = RectOf(dialog), p = RectOf(picture);
        EXPECT_FALSE(d.contains(p.center())) << "the answer window covers the picture's centre";
        EXPECT_GT(d.top(), p.center().y()) << "the answer window reaches above the picture's middle";
        EXPECT_LE(std::abs(d.center().x() - p.center().x()), 2) << "not centred under the picture";
        EXPECT_TRUE(d.intersects(p)) << "the answer window is not over the picture";
        EXPECT_TRUE(QRect(0, 0, kPupilWidth, kPupilHeight).contains(d)) << "off the pupil's screen";
    }

    // The teacher asks a choice question of the members named; the census comes up.
    static bool AskChoiceQuestion(const std::vector<std::string>& names, const std::string& title) {
        World& w = W();
        Widget all;
        if (!ClickOn(w.teacher, w.desktopA, "pushButton_question") ||
            !w.teacher.WaitWidget("pushButton_view_select_all_user", &all, 5000,
                                  [](const Widget& b) { return b.checked; }) ||
            !w.desktopA.Click(all.cx(), all.cy()) ||
            !w.teacher.WaitWidget("pushButton_view_select_all_user", &all, 5000,
                                  [](const Widget& b) { return !b.checked; }))
            return false;
        for (const std::string& name : names) {
            Widget row;
            if (!guie2e::RowNamed(w.teacher, "listView", QString::fromStdString(name), &row) ||
                !w.desktopA.Click(row.cx(), row.cy()))
                return false;
        }
        Widget census;
        return ClickOn(w.teacher, w.desktopA, "pushButton_view_select_ok") &&
               TypeInto(w.teacher, w.desktopA, "lineEdit", title, "QuestionTypeDialog") &&
               ClickOn(w.teacher, w.desktopA, "pushButton_choice") && WindowOf(w.teacher, "CensusAnswerDialog", &census);
    }

    // The pupil answers B in the answer window and sees it confirmed.
    static void AnswerB(const char* shotName) {
        World& w = W();
        ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_B", 15000));
        Widget submit;
        ASSERT_TRUE(w.pupil.Inspector().WaitSettled("pushButton_submit", &submit, 5000));
        ASSERT_TRUE(w.desktopB.Click(submit.cx(), submit.cy()));
        Widget submitted;
        ASSERT_TRUE(w.pupil.WaitWidget("label_submitted", &submitted, 5000)) << "no \"已提交\" after 提交";
        EXPECT_EQ(submitted.text, QStringLiteral("已提交"));
        w.desktopB.Screenshot().save(QString::fromStdString(Artifact(shotName)));
        EXPECT_FALSE(w.pupil.Visible("AnswerChoiceDialog"));
        EXPECT_TRUE(WaitFor([&] { return !w.pupil.Visible("label_submitted"); }, 10000)) << "\"已提交\" stays";
    }
};

TEST_F(GuiLessonTest, TheTeacherSharesAndThePupilJoins) {
    World& w = W();
    ASSERT_TRUE(TypeInto(w.teacher, w.desktopA, "lineEdit_create_share", kShareName));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_create_share"));
    Widget chooser;
    ASSERT_TRUE(WindowOf(w.teacher, "PreViewDialog", &chooser));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_screen"));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_share"));
    ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.teacher); }, 20000)) << "the share did not start";

    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_manual_input"));
    ASSERT_TRUE(TypeInto(w.pupil, w.desktopB, "lineEdit_IP", w.nodes.A().address));
    ASSERT_TRUE(TypeInto(w.pupil, w.desktopB, "lineEdit_name", "Bob", "InputIPDialog"));
    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_join_share"));
    ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.pupil) && !w.pupil.Visible("label_loading_video"); }, 30000))
        << "the pupil has no picture";
    Widget title;
    EXPECT_TRUE(w.teacher.WaitWidget("label_current_members", &title, 15000,
                                     [](const Widget& l) { return l.text.contains(QLatin1String("(2)")); }));
}

// With 16 busy loops running, the lock notice is on the teacher's screen,
// painted, from the moment it appears and for its whole time. The screen is
// read straight from the teacher's X server: a screenshot program would take
// seconds to start on a machine this busy.
TEST_F(GuiLessonTest, TheLockNoticeIsReadWhileTheMachineIsBusy) {
    World& w = W();
    for (bool locking : {true, false}) {
        SCOPED_TRACE(locking ? "locking" : "unlocking");
        BusyLoops busy(16);
        Widget lock;
        ASSERT_TRUE(w.teacher.Inspector().WaitSettled("pushButton_lock", &lock, 10000));
        // Watched from the moment the server shows it until it is gone, found by its
        // title through the window manager: the program may answer late.
        QImage first, last;
        Clock::time_point firstSeenEnd, lastSeenStart;
        bool seen = false, gone = false;
        std::thread watcher([&] {
            // Ahead of the busy loops where the test may say so (as root), so the
            // watch keeps up with the screen.
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            unsigned long notice = 0;
            while (!gone && Clock::now() < deadline) {
                if (!notice)
                    notice = w.screenA.WindowTitled("共享锁定");
                const auto start = Clock::now();
                const QImage shot = notice ? w.screenA.Window(notice) : QImage();
                if (!shot.isNull()) {
                    if (!seen) {
                        first = shot;
                        firstSeenEnd = Clock::now();
                        seen = true;
                    }
                    last = shot;
                    lastSeenStart = start;
                } else if (seen) {
                    gone = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        ASSERT_TRUE(w.desktopA.Click(lock.cx(), lock.cy()));
        // What the notice's widgets paint, as the program renders them.
        QImage wanted;
        WaitFor(
            [&] {
                wanted = w.teacher.Inspector().Grab("LockIpDialog").convertToFormat(QImage::Format_RGB32);
                return !wanted.isNull() || gone;
            },
            20000);
        watcher.join();
        ASSERT_TRUE(seen) << "the notice never appeared on the screen";
        ASSERT_TRUE(gone) << "the notice stays";
        ASSERT_FALSE(wanted.isNull()) << "the notice went before the program could say what it paints";
        EXPECT_GE(qjtest::MatchingShare(first, wanted), 0.9)
            << "the first picture of the notice on the screen is not the notice";
        EXPECT_GE(qjtest::MatchingShare(last, wanted), 0.9) << "the notice's last picture on the screen is not the notice";
        first.save(QString::fromStdString(Artifact(locking ? "lock-notice" : "unlock-notice")));
        // Its time is 2 s from when it appeared (the dialog tests hold it to that);
        // what the watch misses at either end on a machine this busy is less than
        // half a second.
        const double shown = Seconds(lastSeenStart - firstSeenEnd);
        printf("notice seen on the screen for at least %.3f s\n", shown);
        EXPECT_GE(shown, 1.5) << "the notice went too soon to be read";

        EXPECT_TRUE(w.teacher.WaitWidget("pushButton_lock", &lock, 5000));
        // The button says the state in words, as the notice did.
        EXPECT_EQ(lock.checked, locking);
        EXPECT_EQ(lock.text, locking ? QStringLiteral("已锁定") : QStringLiteral("未锁定"));
        w.screenA.Area(lock.x - lock.w, lock.y - lock.h / 2, lock.w * 3, lock.h * 2)
            .save(QString::fromStdString(Artifact(locking ? "lock-button-locked" : "lock-button-unlocked")));
    }
}

// The pupil's answer window sits along the bottom of the teacher's picture,
// clear of its middle where the question is; the teacher's census counts the
// answers as they come.
TEST_F(GuiLessonTest, TheAnswerWindowKeepsClearOfThePictureAndTheCensusCounts) {
    World& w = W();
    // A second member who answers at once.
    w.probe = std::make_unique<e2e::ProbeProcess>();
    const std::vector<std::string> env = w.desktopB.ProgramEnv({});
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    argv.insert(argv.end(), env.begin(), env.end());
    for (const std::string& a : {std::string(QJ_PROGRAM_DIR "/qj-viewer-probe"), std::string("--host"),
                                 w.nodes.A().address, std::string("--port"), std::string("9501"), std::string("--name"),
                                 std::string("Erin"), std::string("--seconds"), std::string("600"),
                                 std::string("--answer"), std::string("A")})
        argv.push_back(a);
    ASSERT_TRUE(w.probe->Start(w.nodes.B().Enter(argv)));
    ASSERT_FALSE(w.probe->WaitEvent("joined", 20000).isEmpty());

    ASSERT_TRUE(AskChoiceQuestion({"Bob", "Erin"}, "Q1"));
    Widget counted;
    EXPECT_TRUE(w.teacher.WaitWidget("label_answered", &counted, 15000,
                                     [](const Widget& l) { return l.text == QStringLiteral("已作答 1/2"); }))
        << "the census does not count the first answer: " << counted.text.toStdString();
    Widget status;
    ASSERT_TRUE(w.teacher.WaitWidget("label_text", &status, 5000));
    EXPECT_EQ(status.text, QStringLiteral("正在答题")) << "the question ended before everyone answered";
    w.desktopA.Screenshot().save(QString::fromStdString(Artifact("census-counting")));

    Widget dialog, picture;
    ASSERT_TRUE(w.pupil.Inspector().WaitSettled("AnswerChoiceDialog", &dialog, 15000));
    ASSERT_TRUE(PupilPicture(&picture));
    ExpectDockedClearOfTheMiddle(dialog, picture);
    w.desktopB.Screenshot().save(QString::fromStdString(Artifact("answer-window")));
    NoteTitles();
    AnswerB("answer-submitted");

    EXPECT_TRUE(w.teacher.WaitWidget("label_answered", &counted, 15000,
                                     [](const Widget& l) { return l.text == QStringLiteral("已作答 2/2"); }));
    EXPECT_TRUE(w.teacher.WaitWidget("label_text", &status, 10000, [](const Widget& l) {
        return l.text == QStringLiteral("已生成统计结果，请查看");
    }));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_census_answer_close"));
    ASSERT_TRUE(WaitFor([&] { return !w.teacher.Visible("CensusAnswerDialog"); }, 5000));
}

TEST_F(GuiLessonTest, InFullScreenTheAnswerWindowKeepsClearOfThePictureToo) {
    World& w = W();
    Widget view;
    ASSERT_TRUE(w.pupil.WaitWidget("widget_view_main", &view, 5000));
    ASSERT_TRUE(w.desktopB.Move(view.cx(), view.cy()));
    ASSERT_TRUE(w.desktopB.Move(view.cx() + 20, view.cy() + 10));
    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_show_fullscreen"));
    Widget full;
    // The server's pixels of a window Qt places in logical ones: within a rounding.
    ASSERT_TRUE(WaitFor([&] { return WindowOf(w.pupil, "FullScreenViewWidget", &full, 100) &&
                                     std::abs(full.w - kPupilWidth) <= 2 && std::abs(full.h - kPupilHeight) <= 2; },
                        10000))
        << "full screen is " << full.w << "x" << full.h;

    ASSERT_TRUE(AskChoiceQuestion({"Bob"}, "Q2"));
    Widget dialog, picture;
    ASSERT_TRUE(w.pupil.Inspector().WaitSettled("AnswerChoiceDialog", &dialog, 15000));
    ASSERT_TRUE(PupilPicture(&picture));
    EXPECT_TRUE(picture.name.startsWith(QLatin1String("widget_full_"))) << "not the full-screen picture";
    ExpectDockedClearOfTheMiddle(dialog, picture);
    // Above the full-screen picture, as its widgets paint it.
    Widget drawn;
    const QImage wanted = w.pupil.Inspector().Grab("AnswerChoiceDialog", &drawn).convertToFormat(QImage::Format_RGB32);
    QImage shown;
    EXPECT_TRUE(WaitFor(
        [&] {
            shown = w.desktopB.Screenshot().copy(RectOf(drawn));
            return qjtest::MatchingShare(shown, wanted) >= 0.9;
        },
        10000))
        << "the answer window is not on top of the full-screen picture";
    w.desktopB.Screenshot().save(QString::fromStdString(Artifact("answer-window-full-screen")));
    AnswerB("answer-submitted-full-screen");

    Widget status;
    EXPECT_TRUE(w.teacher.WaitWidget("label_text", &status, 10000, [](const Widget& l) {
        return l.text == QStringLiteral("已生成统计结果，请查看");
    }));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_census_answer_close"));
    // Back by the strip's button, which a move brings.
    ASSERT_TRUE(w.desktopB.Move(kPupilWidth / 2, kPupilHeight / 2));
    ASSERT_TRUE(w.desktopB.Move(kPupilWidth / 2 + 20, kPupilHeight / 2 + 10));
    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_show_normal"));
    EXPECT_TRUE(WaitFor([&] { return !w.pupil.Visible("FullScreenViewWidget") && w.pupil.Visible("MainWindow"); }, 5000));
}

// Maximised, the pupil's window fills the screen and the teacher's picture
// fills its place in it, scaled alike both ways: where the teacher's title bar
// is on the teacher's screen tells where it must be on the pupil's.
TEST_F(GuiLessonTest, TheMaximisedWindowShowsThePictureLargerWithItsShapeKept) {
    World& w = W();
    Widget teachersTitle;
    ASSERT_TRUE(w.teacher.WaitWidget("widget_title", &teachersTitle, 5000,
                                     [](const Widget& t) { return t.windowClass == QLatin1String("MainWindow"); }));
    const auto expectPictureFits = [&](const char* shotName) {
        Widget picture;
        ASSERT_TRUE(PupilPicture(&picture));
        const QRect area = RectOf(picture);
        // The teacher's desktop is 1920x1080, scaled into the area and centred.
        const double s = std::min(area.width() / 1920.0, area.height() / 1080.0);
        const QPointF origin(area.x() + (area.width() - 1920 * s) / 2, area.y() + (area.height() - 1080 * s) / 2);
        const QRect expected = QRectF(origin.x() + teachersTitle.x * s, origin.y() + teachersTitle.y * s,
                                      teachersTitle.w * s, teachersTitle.h * s)
                                   .toRect();
        QRect found;
        const bool fits = WaitFor(
            [&] {
                const QImage shot = w.desktopB.Screenshot();
                found = ThemeBounds(shot, area);
                shot.save(QString::fromStdString(Artifact(shotName)));
                return std::abs(found.left() - expected.left()) <= 4 && std::abs(found.top() - expected.top()) <= 4 &&
                       std::abs(found.right() - expected.right()) <= 4;
            },
            10000);
        EXPECT_TRUE(fits) << "the teacher's title bar shows at " << found.x() << "," << found.y() << " "
                          << found.width() << "x" << found.height() << ", expected at " << expected.x() << ","
                          << expected.y() << " " << expected.width() << "x" << expected.height() << " (area "
                          << area.x() << "," << area.y() << " " << area.width() << "x" << area.height() << ")";
    };
    Widget before;
    ASSERT_TRUE(WindowOf(w.pupil, "MainWindow", &before));
    Widget pictureBefore;
    ASSERT_TRUE(PupilPicture(&pictureBefore));
    expectPictureFits("window-normal");

    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_max"));
    Widget window;
    ASSERT_TRUE(WaitFor([&] { return WindowOf(w.pupil, "MainWindow", &window, 100) &&
                                     std::abs(window.w - kPupilWidth) <= 2 && std::abs(window.h - kPupilHeight) <= 2 &&
                                     window.x == 0 && window.y == 0; },
                        10000))
        << "maximised to " << window.x << "," << window.y << " " << window.w << "x" << window.h;
    Widget max, picture;
    ASSERT_TRUE(w.pupil.WaitWidget("pushButton_max", &max, 5000, [](const Widget& b) { return b.checked; }));
    ASSERT_TRUE(WaitFor([&] { return PupilPicture(&picture, 100) && picture.w > pictureBefore.w; }, 10000));
    expectPictureFits("window-maximised");

    // Full screen and back: the window comes back maximised.
    ASSERT_TRUE(PupilPicture(&picture));
    ASSERT_TRUE(w.desktopB.Move(picture.cx(), picture.cy()));
    ASSERT_TRUE(w.desktopB.Move(picture.cx() + 20, picture.cy() + 10));
    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_show_fullscreen"));
    Widget full;
    ASSERT_TRUE(WindowOf(w.pupil, "FullScreenViewWidget", &full));
    ASSERT_TRUE(w.desktopB.Move(kPupilWidth / 2, kPupilHeight / 2));
    ASSERT_TRUE(w.desktopB.Move(kPupilWidth / 2 + 20, kPupilHeight / 2 + 10));
    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_show_normal"));
    EXPECT_TRUE(WaitFor([&] { return !w.pupil.Visible("FullScreenViewWidget") && WindowOf(w.pupil, "MainWindow", &window, 100) &&
                                     std::abs(window.w - kPupilWidth) <= 2; },
                        10000))
        << "back from full screen at " << window.w << "x" << window.h;

    // A double click on the title bar gives the window back its size, and maximises it again.
    Widget title;
    ASSERT_TRUE(w.pupil.WaitWidget("label_title", &title, 5000,
                                   [](const Widget& l) { return l.windowClass == QLatin1String("MainWindow"); }));
    ASSERT_TRUE(w.desktopB.Xdotool({"mousemove", std::to_string(title.cx()), std::to_string(title.cy()), "click",
                                    "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(WaitFor([&] { return WindowOf(w.pupil, "MainWindow", &window, 100) && window.w == before.w &&
                                     window.h == before.h; },
                        10000))
        << "restored to " << window.w << "x" << window.h;
    ASSERT_TRUE(w.pupil.WaitWidget("label_title", &title, 5000,
                                   [](const Widget& l) { return l.windowClass == QLatin1String("MainWindow"); }));
    ASSERT_TRUE(w.desktopB.Xdotool({"mousemove", std::to_string(title.cx()), std::to_string(title.cy()), "click",
                                    "--repeat", "2", "--delay", "80", "1"}));
    EXPECT_TRUE(WaitFor([&] { return WindowOf(w.pupil, "MainWindow", &window, 100) &&
                                     std::abs(window.w - kPupilWidth) <= 2; },
                        10000));
    // Back to its size for the rest.
    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_max"));
    EXPECT_TRUE(WaitFor([&] { return WindowOf(w.pupil, "MainWindow", &window, 100) && window.w == before.w; }, 10000));
}

// A file the teacher sends: its receive dialog opens over the pupil's window,
// also with the pupil's machine busy.
TEST_F(GuiLessonTest, TheReceiveDialogOpensOverThePupilsWindow) {
    World& w = W();
    BusyLoops busy(16);
    const std::string path = w.nodes.A().folder + "/worksheet.bin";
    ASSERT_TRUE(qjtest::WriteRandomFile(path, 1u << 20, 11));
    Widget row;
    ASSERT_TRUE(guie2e::RowNamed(w.teacher, "listView", QStringLiteral("Bob"), &row));
    ASSERT_TRUE(w.desktopA.Click(row.cx(), row.cy(), 3));
    Widget menu;
    ASSERT_TRUE(w.teacher.WaitWidget("QMenu", &menu, 5000));
    ASSERT_TRUE(w.desktopA.Key("Down"));
    ASSERT_TRUE(w.desktopA.Key("Return"));
    Widget chooser;
    ASSERT_TRUE(WindowOf(w.teacher, "QFileDialog", &chooser));
    NoteTitles();
    ASSERT_TRUE(TypeInto(w.teacher, w.desktopA, "fileNameEdit", path, "QFileDialog"));
    ASSERT_TRUE(w.desktopA.Key("Return"));

    Widget dialog, main;
    ASSERT_TRUE(w.pupil.Inspector().WaitSettled("ReceiveFileProgressDialog", &dialog, 30000));
    ASSERT_TRUE(WindowOf(w.pupil, "MainWindow", &main));
    EXPECT_TRUE(RectOf(main).contains(RectOf(dialog).center()))
        << "the receive dialog at " << dialog.x << "," << dialog.y << " is not over the window at " << main.x << ","
        << main.y;
    EXPECT_TRUE(QRect(0, 0, kPupilWidth, kPupilHeight).contains(RectOf(dialog))) << "off the pupil's screen";
    w.desktopB.Screenshot().save(QString::fromStdString(Artifact("receive-dialog")));
    NoteTitles();
    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_true", 30000)) << "no finished transfer";
    EXPECT_TRUE(WaitFor([&] { return !w.pupil.Visible("ReceiveFileProgressDialog"); }, 5000));
    EXPECT_TRUE(WaitFor([&] { return !w.teacher.Visible("SendFileProgressDialog"); }, 10000));
}

// The question before leaving: both its buttons equally high.
TEST_F(GuiLessonTest, TheExitQuestionsButtonsAreEquallyHigh) {
    World& w = W();
    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_exit_meeting"));
    Widget ok, cancel;
    const auto inBox = [](const Widget& b) { return b.windowClass == QLatin1String("MessageBoxDialog"); };
    ASSERT_TRUE(w.pupil.Inspector().WaitSettled("pushButton_ok", &ok, 10000, inBox));
    ASSERT_TRUE(w.pupil.WaitWidget("pushButton_cancel", &cancel, 5000, inBox));
    EXPECT_EQ(ok.h, cancel.h);
    EXPECT_EQ(ok.y, cancel.y);
    Widget box;
    ASSERT_TRUE(WindowOf(w.pupil, "MessageBoxDialog", &box));
    w.desktopB.Screenshot(box.window).save(QString::fromStdString(Artifact("exit-question")));
    NoteTitles();
    ASSERT_TRUE(w.desktopB.Click(cancel.cx(), cancel.cy()));
    EXPECT_TRUE(WaitFor([&] { return !w.pupil.Visible("MessageBoxDialog"); }, 5000));
    EXPECT_TRUE(OnSessionPage(w.pupil));
}

// Every window either program showed in this lesson says in Chinese what it is.
TEST_F(GuiLessonTest, EveryWindowMetHasAChineseTitle) {
    World& w = W();
    ASSERT_FALSE(w.titles.empty());
    const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    for (const QString& entry : w.titles) {
        const QString title = entry.section(QStringLiteral(": "), 1);
        printf("%s\n", entry.toUtf8().constData());
        EXPECT_TRUE(title.contains(chinese)) << entry.toStdString();
        for (const char* placeholder : {"Dialog", "Form", "MainWindow"})
            EXPECT_NE(title, QLatin1String(placeholder)) << entry.toStdString();
    }
}

}  // namespace

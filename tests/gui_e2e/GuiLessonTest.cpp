// A lesson as the teacher and a pupil meet it, driven only by X input on desktops
// of their own without a compositing manager: the teacher on 1920x1080, the pupil
// on a 1366x768 laptop screen, both programs at the scale QJ_GUI_TEACHER_SCALE
// gives (Qt's QT_SCALE_FACTOR; one ctest entry at 1.0, one at 1.5):
//   - the lock notice is on the teacher's screen, painted, however busy the
//     machine (16 busy loops run), for its whole time; the lock button itself
//     says whether the share is locked;
//   - the pupil's answer window docks where it covers the least of the
//     teacher's picture, in the window, resized and in full screen, confirms
//     "已提交"; the teacher's census counts "已作答 n/m" as the answers arrive;
//     "结束统计" closes the window of a pupil who did not answer with
//     "答题已结束", and the result file is named by the time and the question;
//   - the pupil's window maximises (its button, a double click on its title)
//     and the teacher's picture fills it with its shape kept; a question's answer
//     window docks at that larger picture too;
//   - a file's receive dialog opens over the pupil's window; three files
//     chosen together reach the members that fetch, byte for byte, and the
//     teacher sees each "已发送" per member and "对方未接收" for one that never
//     fetches (16 busy loops run); the exit
//     question's two buttons are equally high; no window met is titled
//     "Dialog", "Form" or anything but Chinese.
// Screens are kept in build/test-artifacts/gui_e2e. The steps build on each
// other and run in the order written.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <chrono>
#include <cmath>
#include <set>
#include <sstream>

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
    guie2e::NodeScreen screenA, screenB;
    // Every window title either program showed.
    std::set<QString> titles;
};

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

class GuiLessonTest : public guie2e::WorldSuite<World> {
protected:
    static void SetUpTestSuite() {
        World& w = NewWorld();
        if (!StartNodes())
            return;
        w.saveA = w.nodes.A().folder + "/saved";
        w.saveB = w.nodes.B().folder + "/saved";
        mkdir(w.saveA.c_str(), 0700);
        mkdir(w.saveB.c_str(), 0700);
        if (!StartSeats({guie2e::Seat("the teacher's", w.nodes.A(), w.desktopA, w.teacher)
                             .Settings("QJScreen.save.path=" + w.saveA + "\ntip.discovery=0\n")
                             .Scaled()
                             // A member that fetches none of its files is given up after 15 s, not a minute.
                             .Env({{"QJ_TEST_FILE_IDLE_MS", "15000"}}),
                         guie2e::Seat("the pupil's", w.nodes.B(), w.desktopB, w.pupil)
                             .Screen(kPupilWidth, kPupilHeight)
                             .Settings("QJScreen.save.path=" + w.saveB + "\nmeeting.user.name=Bob\ntip.discovery=0\n")
                             .Scaled()}))
            return;
        if (!w.screenA.Open(w.nodes.A().ns, w.desktopA.Display()) ||
            !w.screenB.Open(w.nodes.B().ns, w.desktopB.Display()))
            Fail("the teacher's or the pupil's screen cannot be read");
    }

    // The world's members end in reverse order: probe, programs, desktops, nodes.
    void TearDown() override {
        if (!HaveWorld())
            return;
        NoteTitles();
        guie2e::KeepScreensOfFailedStep(W().desktopA, W().desktopB, Artifact);
    }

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

    // Where the teacher's desktop (1920x1080) is drawn in the pupil's picture widget:
    // scaled to fit, centred.
    static QRect DrawnPicture(const Widget& picture) {
        const QSize drawn = QSize(1920, 1080).scaled(picture.w, picture.h, Qt::KeepAspectRatio);
        return QRect(picture.x + (picture.w - drawn.width()) / 2, picture.y + (picture.h - drawn.height()) / 2,
                     drawn.width(), drawn.height());
    }
    static long long Covered(const QRect& a, const QRect& b) {
        const QRect both = a.intersected(b);
        return both.isEmpty() ? 0 : static_cast<long long>(both.width()) * both.height();
    }

    // The pupil's answer window at the picture, whole on the pupil's screen, covering
    // no more of the picture than any other place on the screen would (its margin of
    // 12 logical pixels from the screen's edges kept); "" or what is wrong.
    static std::string DockedWhereItCoversLeast(const Widget& dialog, const Widget& picture) {
        const QRect d = RectOf(dialog), drawn = DrawnPicture(picture);
        const QRect screen(0, 0, kPupilWidth, kPupilHeight);
        std::ostringstream why;
        why << "answer window " << d.x() << "," << d.y() << " " << d.width() << "x" << d.height() << ", picture "
            << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height() << ": ";
        if (!screen.contains(d))
            return why.str() + "off the pupil's screen";
        if (!d.adjusted(-3, -3, 3, 3).intersects(drawn))
            return why.str() + "not at the picture";
        const int margin = int(std::ceil(12 * Scale()));
        long long least = -1;
        for (int y = margin; y + d.height() <= kPupilHeight - margin; y += 4)
            for (int x = margin; x + d.width() <= kPupilWidth - margin; x += 4) {
                const long long cover = Covered(QRect(QPoint(x, y), d.size()), drawn);
                least = least < 0 ? cover : std::min(least, cover);
            }
        // Logical pixels rounded to the server's: a few rows or columns either way.
        const long long slack = 4LL * (d.width() + d.height());
        if (least >= 0 && Covered(d, drawn) > least + slack)
            return why.str() + "covers " + std::to_string(Covered(d, drawn)) + " pixels of it where " +
                   std::to_string(least) + " would do";
        return "";
    }
    // The same, waited for while the window settles after the picture moved.
    static void ExpectDockedWhereItCoversLeast(const char* dialogName) {
        std::string why = "no answer window";
        const bool docked = WaitFor(
            [&] {
                Widget dialog, picture;
                if (!W().pupil.Inspector().WaitSettled(dialogName, &dialog, 2000) || !PupilPicture(&picture, 2000))
                    return false;
                why = DockedWhereItCoversLeast(dialog, picture);
                return why.empty();
            },
            15000);
        EXPECT_TRUE(docked) << why;
    }

    // Puts the teacher's list in a tool's selection mode (which starts with every member
    // picked), clears the picks, picks the members named and confirms.
    static bool SelectMembers(const char* tool, const std::vector<std::string>& names) {
        World& w = W();
        Widget all;
        if (!ClickOn(w.teacher, w.desktopA, tool) ||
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
        return ClickOn(w.teacher, w.desktopA, "pushButton_view_select_ok");
    }

    // The teacher asks a choice question of the members named; the census comes up.
    static bool AskChoiceQuestion(const std::vector<std::string>& names, const std::string& title) {
        World& w = W();
        Widget census;
        return SelectMembers("pushButton_question", names) &&
               TypeInto(w.teacher, w.desktopA, "lineEdit", title, "QuestionTypeDialog") &&
               ClickOn(w.teacher, w.desktopA, "pushButton_choice") && WindowOf(w.teacher, "CensusAnswerDialog", &census);
    }

    // A member on the pupils' machine run by qj-viewer-probe, joined.
    static std::unique_ptr<e2e::ProbeProcess> StartProbe(const std::string& name,
                                                         const std::vector<std::string>& extra) {
        World& w = W();
        auto probe = std::make_unique<e2e::ProbeProcess>();
        const std::vector<std::string> env = w.desktopB.ProgramEnv({});
        std::vector<std::string> argv = {"/usr/bin/env", "-i"};
        argv.insert(argv.end(), env.begin(), env.end());
        for (const std::string& a : {std::string(QJ_PROGRAM_DIR "/qj-viewer-probe"), std::string("--host"),
                                     w.nodes.A().address, std::string("--port"), std::string("9501"),
                                     std::string("--name"), name, std::string("--seconds"), std::string("600")})
            argv.push_back(a);
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!probe->Start(w.nodes.B().Enter(argv)) || probe->WaitEvent("joined", 30000).isEmpty())
            return nullptr;
        return probe;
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
    // A start that the machine's load makes fail is said so; the teacher tries again.
    const auto inBox = [](const Widget& b) { return b.windowClass == QLatin1String("MessageBoxDialog"); };
    for (int attempt = 0; attempt < 3 && !OnSessionPage(w.teacher); ++attempt) {
        ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_create_share"));
        Widget chooser;
        ASSERT_TRUE(WindowOf(w.teacher, "PreViewDialog", &chooser));
        ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_screen"));
        ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_share"));
        Widget failed;
        WaitFor([&] { return OnSessionPage(w.teacher) || w.teacher.WaitWidget("pushButton_ok", &failed, 0, inBox); },
                40000);
        if (!OnSessionPage(w.teacher) && w.teacher.WaitWidget("pushButton_ok", &failed, 0, inBox)) {
            printf("the share's start failed on try %d; trying again\n", attempt + 1);
            ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_ok", 10000, inBox));
            ASSERT_TRUE(WaitFor([&] { return !w.teacher.Visible("MessageBoxDialog"); }, 5000));
        }
    }
    ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.teacher); }, 20000)) << "the share did not start";

    // A click that only brought the fresh window forward is given again, as a user would.
    Widget ip;
    bool asked = false;
    for (int attempt = 0; attempt < 3 && !asked; ++attempt)
        asked = ClickOn(w.pupil, w.desktopB, "pushButton_manual_input") &&
                w.pupil.Inspector().WaitSettled("lineEdit_IP", &ip, 5000);
    ASSERT_TRUE(asked) << "no address dialog";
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
            qjtest::Pacer sampling(std::chrono::milliseconds(5));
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
                sampling.Next();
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

// The pupil's answer window sits at the edge of the teacher's picture where it
// covers the least of it; the teacher's census counts the answers as they come.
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
    ExpectDockedWhereItCoversLeast("AnswerChoiceDialog");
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
    ExpectDockedWhereItCoversLeast("AnswerChoiceDialog");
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

    // A question asked of the maximised window: its answer window keeps to where it
    // covers the least of the larger picture.
    ASSERT_TRUE(AskChoiceQuestion({"Bob"}, "Q3"));
    Widget dialog;
    ASSERT_TRUE(w.pupil.Inspector().WaitSettled("AnswerChoiceDialog", &dialog, 15000));
    ExpectDockedWhereItCoversLeast("AnswerChoiceDialog");
    w.desktopB.Screenshot().save(QString::fromStdString(Artifact("answer-window-maximised")));
    AnswerB("answer-submitted-maximised");
    Widget status;
    EXPECT_TRUE(w.teacher.WaitWidget("label_text", &status, 10000, [](const Widget& l) {
        return l.text == QStringLiteral("已生成统计结果，请查看");
    }));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_census_answer_close"));
    ASSERT_TRUE(WaitFor([&] { return !w.teacher.Visible("CensusAnswerDialog"); }, 5000));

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
    // The teacher's window says so and waits to be closed.
    Widget summary;
    EXPECT_TRUE(w.teacher.WaitWidget("label_summary", &summary, 10000, [](const Widget& l) {
        return l.text == QStringLiteral("已发送 1/1");
    })) << summary.text.toStdString();
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_done"));
    EXPECT_TRUE(WaitFor([&] { return !w.teacher.Visible("SendFileProgressDialog"); }, 10000));
}

// Three files chosen together in the file chooser (a click, then a shift-click) go
// to three members at once while every core is busy: the two members that fetch
// (the pupil's program and a probe) get every byte, the pupil in one receive dialog;
// the teacher sees each file "已发送" to each of them, and "对方未接收" for the member
// that never fetches (given up after 15 s here), and reads it until closing the
// window; closed while files still go, the window comes back from a link under the
// member list with every row.
TEST_F(GuiLessonTest, ThreeFilesAtOnceReachTheMembersAndTheTeacherSeesEachSent) {
    World& w = W();
    const std::string fayFolder = w.nodes.B().folder + "/fay";
    ASSERT_EQ(mkdir(fayFolder.c_str(), 0700), 0);
    auto fay = StartProbe("Fay", {"--save-dir", fayFolder});
    auto gus = StartProbe("Gus", {});
    ASSERT_TRUE(fay && gus) << "the probes did not join";
    const std::string folder = w.nodes.A().folder + "/handouts";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::vector<std::pair<std::string, size_t>> files = {
        {"a 讲义.bin", 3u << 20}, {"b 练习.bin", 1u << 20}, {"c 答案.bin", 200u << 10}};
    for (size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(qjtest::WriteRandomFile(folder + "/" + files[i].first, files[i].second, unsigned(21 + i)));
    BusyLoops busy(16);

    ASSERT_TRUE(SelectMembers("pushButton_batch", {"Bob", "Fay", "Gus"}));
    Widget chooser;
    ASSERT_TRUE(WindowOf(w.teacher, "QFileDialog", &chooser));
    // Into the folder by its path, then the first file and, with shift, the last.
    ASSERT_TRUE(TypeInto(w.teacher, w.desktopA, "fileNameEdit", folder, "QFileDialog"));
    ASSERT_TRUE(w.desktopA.Key("Return"));
    Widget first, last;
    ASSERT_TRUE(guie2e::RowNamed(w.teacher, "listView", QString::fromStdString(files.front().first), &first, 20000));
    ASSERT_TRUE(guie2e::RowNamed(w.teacher, "listView", QString::fromStdString(files.back().first), &last, 5000));
    ASSERT_TRUE(w.desktopA.Click(first.cx(), first.cy()));
    ASSERT_TRUE(w.desktopA.Xdotool({"keydown", "shift", "mousemove", std::to_string(last.cx()),
                                    std::to_string(last.cy()), "click", "1", "keyup", "shift"}));
    Widget names;
    EXPECT_TRUE(w.teacher.WaitWidget("fileNameEdit", &names, 10000,
                                     [](const Widget& e) { return e.text.count(QLatin1Char('"')) == 6; }))
        << "the chooser took one file: " << names.text.toStdString();
    w.screenA.Window(static_cast<unsigned long>(chooser.window)).save(QString::fromStdString(Artifact("file-chooser")));
    NoteTitles();
    ASSERT_TRUE(w.desktopA.Key("Return"));
    const auto sentAt = Clock::now();

    // Each file to each member, as its row says: "member<TAB>file<TAB>state".
    Widget progress;
    ASSERT_TRUE(WindowOf(w.teacher, "SendFileProgressDialog", &progress));
    // Closed while Gus has fetched nothing: the files go on, and a link under the member
    // list brings the window back with its rows.
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_progress_close"));
    Widget link;
    ASSERT_TRUE(w.teacher.WaitWidget("pushButton_send_link", &link, 10000)) << "no way back to the send window";
    EXPECT_TRUE(link.text.startsWith(QStringLiteral("文件发送中：已发送 "))) << link.text.toStdString();
    EXPECT_FALSE(w.teacher.Visible("SendFileProgressDialog"));
    w.desktopA.Screenshot().save(QString::fromStdString(Artifact("send-link")));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_send_link"));
    ASSERT_TRUE(WindowOf(w.teacher, "SendFileProgressDialog", &progress));
    EXPECT_TRUE(WaitFor([&] { return !w.teacher.Visible("pushButton_send_link"); }, 5000));
    EXPECT_EQ(w.teacher.Rows("listView_progress").size(), 9u);
    std::set<std::string> sent, unsent;
    std::string rowsSeen;
    const bool ended = WaitFor(
        [&] {
            rowsSeen.clear();
            for (const Widget& row : w.teacher.Rows("listView_progress")) {
                const QStringList parts = row.text.split(QLatin1Char('\t'));
                rowsSeen += row.text.toStdString() + "; ";
                if (parts.size() != 3)
                    continue;
                const std::string task = parts[0].toStdString() + "|" + parts[1].toStdString();
                if (parts[2] == QStringLiteral("已发送"))
                    sent.insert(task);
                if (parts[2] == QStringLiteral("失败：对方未接收"))
                    unsent.insert(task);
            }
            return sent.size() + unsent.size() == 9;
        },
        120000);
    ASSERT_TRUE(ended) << "rows: " << rowsSeen;
    printf("three files to three members: every row ended %.1f s after the choice\n",
           Seconds(Clock::now() - sentAt));
    for (const char* member : {"Bob", "Fay"})
        for (const auto& file : files)
            EXPECT_EQ(sent.count(std::string(member) + "|" + file.first), 1u) << member << " " << file.first;
    for (const auto& file : files)
        EXPECT_EQ(unsent.count("Gus|" + file.first), 1u) << file.first;
    Widget summary;
    EXPECT_TRUE(w.teacher.WaitWidget("label_summary", &summary, 5000));
    EXPECT_EQ(summary.text, QStringLiteral("已发送 6/9，3 个未发送"));
    // Something did not go out: the dialog waits to be read.
    EXPECT_TRUE(w.teacher.Visible("SendFileProgressDialog"));
    ASSERT_TRUE(WindowOf(w.teacher, "SendFileProgressDialog", &progress));
    w.screenA.Window(static_cast<unsigned long>(progress.window)).save(QString::fromStdString(Artifact("send-progress")));
    w.desktopA.Screenshot().save(QString::fromStdString(Artifact("send-progress-desktop")));
    NoteTitles();

    // The pupil took the three in one dialog, which waits on the last for "确定".
    Widget received;
    EXPECT_TRUE(w.pupil.WaitWidget("label_text", &received, 30000, [](const Widget& l) {
        return l.windowClass == QLatin1String("ReceiveFileProgressDialog") && l.text.contains(QStringLiteral("（3/3）"));
    })) << received.text.toStdString();
    Widget where;
    EXPECT_TRUE(w.pupil.WaitWidget("label_where", &where, 30000, [](const Widget& l) {
        return l.text.startsWith(QStringLiteral("已保存到"));
    }));
    w.screenB.Area(0, 0, kPupilWidth, kPupilHeight).save(QString::fromStdString(Artifact("receive-three")));
    ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_true", 30000));
    EXPECT_TRUE(WaitFor([&] { return !w.pupil.Visible("ReceiveFileProgressDialog"); }, 10000));
    for (const auto& file : files) {
        const QByteArray digest = qjtest::FileDigest(QString::fromStdString(folder + "/" + file.first));
        EXPECT_EQ(qjtest::FileDigest(QString::fromStdString(w.saveB + "/" + file.first)), digest) << file.first;
        EXPECT_EQ(qjtest::FileDigest(QString::fromStdString(fayFolder + "/" + file.first)), digest) << file.first;
    }

    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_progress_close"));
    EXPECT_TRUE(WaitFor([&] { return !w.teacher.Visible("SendFileProgressDialog"); }, 10000));
    // Every end was seen: no link is left.
    EXPECT_FALSE(w.teacher.Visible("pushButton_send_link"));
}

// "结束统计" with the pupil's answer still open, every core busy: the pupil's answer
// window goes with "答题已结束" where it was. Until then it keeps to where it covers the
// least of the picture, also when the pupil's window changes size under it. The
// result file is named by the time the question was asked and its text, made safe.
TEST_F(GuiLessonTest, StoppingTheCensusClosesTheWindowOfAPupilWhoDidNotAnswer) {
    World& w = W();
    BusyLoops busy(16);
    ASSERT_TRUE(AskChoiceQuestion({"Bob"}, "1/2 + 1/3 = ?  A 2/5 B 5/6"));
    Widget dialog, main;
    ASSERT_TRUE(w.pupil.Inspector().WaitSettled("AnswerChoiceDialog", &dialog, 20000));
    // The pupil reads the teacher's question above the choices.
    Widget asked;
    EXPECT_TRUE(w.pupil.WaitWidget("label_question", &asked, 5000, [](const Widget& l) {
        return l.text == QStringLiteral("1/2 + 1/3 = ?  A 2/5 B 5/6");
    })) << "the question's text is not on the pupil's answer window";
    ExpectDockedWhereItCoversLeast("AnswerChoiceDialog");
    w.screenB.Area(0, 0, kPupilWidth, kPupilHeight).save(QString::fromStdString(Artifact("answer-window-docked")));

    // The window made larger under the open question by the window manager, since the
    // question holds the program's input: to the screen's size, or, where it fills the
    // screen already (its least size at 1.5), beyond the screen's edges; and back.
    ASSERT_TRUE(WindowOf(w.pupil, "MainWindow", &main));
    const std::string id = std::to_string(static_cast<unsigned long>(main.window));
    const bool fits = main.w < kPupilWidth - 60 && main.h < kPupilHeight - 60;
    const int width = fits ? kPupilWidth : main.w + 240, height = fits ? kPupilHeight : main.h + 160;
    ASSERT_TRUE(w.desktopB.Xdotool({"windowmove", id, "0", "0", "windowsize", id, std::to_string(width),
                                    std::to_string(height)}));
    Widget resized;
    EXPECT_TRUE(WaitFor([&] { return WindowOf(w.pupil, "MainWindow", &resized, 100) && resized.w != main.w; }, 10000))
        << "the window stayed " << main.w << "x" << main.h;
    ExpectDockedWhereItCoversLeast("AnswerChoiceDialog");
    w.screenB.Area(0, 0, kPupilWidth, kPupilHeight).save(QString::fromStdString(Artifact("answer-window-resized")));
    ASSERT_TRUE(w.desktopB.Xdotool({"windowsize", id, std::to_string(main.w), std::to_string(main.h), "windowmove", id,
                                    std::to_string(main.x), std::to_string(main.y)}));
    ExpectDockedWhereItCoversLeast("AnswerChoiceDialog");

    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_stopAnswer"));
    const auto stopped = Clock::now();
    Widget ended;
    ASSERT_TRUE(w.pupil.WaitWidget("label_question_ended", &ended, 20000)) << "the pupil was not told";
    const double after = Seconds(Clock::now() - stopped);
    w.screenB.Area(0, 0, kPupilWidth, kPupilHeight).save(QString::fromStdString(Artifact("answer-window-ended")));
    printf("the answer window went %.3f s after 结束统计\n", after);
    EXPECT_EQ(ended.text, QStringLiteral("答题已结束"));
    EXPECT_TRUE(WaitFor([&] { return !w.pupil.Visible("AnswerChoiceDialog"); }, 5000)) << "the answer window stays";
    NoteTitles();
    EXPECT_TRUE(WaitFor([&] { return !w.pupil.Visible("label_question_ended"); }, 10000)) << "the notice stays";

    // The answers, in the save folder under the time and a safe form of the question.
    const QRegularExpression named(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}\\.\\d{2}\\.\\d{2} 1_2 \\+ 1_3 = A 2_5 B 5_6\\.txt$"));
    QStringList written;
    EXPECT_TRUE(WaitFor(
        [&] {
            written = QDir(QString::fromStdString(w.saveA)).entryList(QDir::Files).filter(named);
            return written.size() == 1;
        },
        10000))
        << QDir(QString::fromStdString(w.saveA)).entryList(QDir::Files).join(QStringLiteral(", ")).toStdString();
    if (written.size() == 1) {
        QFile result(QString::fromStdString(w.saveA) + QLatin1Char('/') + written.first());
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        EXPECT_EQ(result.readAll(), QByteArray("问题\t1/2 + 1/3 = ?  A 2/5 B 5/6\r\n题型\t选择题\r\n\r\nBob\t未作答\r\n"));
    }
    Widget census;
    ASSERT_TRUE(WindowOf(w.teacher, "CensusAnswerDialog", &census));
    w.screenA.Window(static_cast<unsigned long>(census.window)).save(QString::fromStdString(Artifact("census-stopped")));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_census_answer_close"));
    ASSERT_TRUE(WaitFor([&] { return !w.teacher.Visible("CensusAnswerDialog"); }, 5000));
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

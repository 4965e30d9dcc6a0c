// The end of a share never freezes the teacher's window. A teacher's program shares its
// desktop to a pupil's on the test LAN (tests/support/LanLab.h through GuiNode.h's
// topology) and records it; then the pupil's link is cut and the file server hangs (it is
// stopped, so it does not end when its channel closes), and the share ends three ways:
// the teacher's 结束 button, the system's sleep (logind's PrepareForSleep from a stand-in
// on the teacher's system bus) and closing the program's window. Each time the window
// keeps answering from the end's first moment to its last: a 10 ms timer on its GUI
// thread (the inspector's) should never be late by more than 100 ms, and the inspector,
// which answers on that thread, should answer within 100 ms (both printed; a busy machine
// may exceed that, a frozen window exceeds a second). The end completes within the bound the
// program states (SessionController::kEndLimitMs): the teacher is home, or the program
// has exited, the hung helper was stopped and the teacher's program says so in its log.
// The steps build on each other and run in the order written; quitting comes last.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "GuiNode.h"
#include "PrivateSystemBus.h"
#include "SanitizerRuntime.h"
#include "SessionController.h"

namespace {

using guie2e::ClickOn;
using guie2e::DescendantNamed;
using guie2e::Desktop;
using guie2e::NodePair;
using guie2e::OnHomePage;
using guie2e::OnSessionPage;
using guie2e::Program;
using guie2e::TypeInto;
using guie2e::WaitFor;
using guie2e::Widget;
using Clock = std::chrono::steady_clock;

const char kShareName[] = "Biology 4";
// What the window should take to answer at any moment of an end, printed with what it
// took; and what it may take at most here, where a busy machine (every core taken by
// other programs) delays any timer by more than the first, while an end on the GUI
// thread holds it for seconds (the shortest hang it waits out, a helper's, takes 3 s).
constexpr double kAnswerMs = 100;
constexpr double kFrozenMs = 1000;
const char kLateLine[] = "qjinspect: the GUI thread was";

struct World {
    NodePair nodes;
    Desktop desktopA, desktopB;
    Program teacher, pupil;
    std::string save;
    guie2e::TestProcess pattern;
    qjtest::SystemBusStandIn logind;
    bool logindUp = false;
};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The end's bound as the program states it, stretched as a sanitizer build stretches it.
double EndBoundSeconds() { return SessionController::kEndLimitMs / 1000.0 * qjtest::kSanitizerTimeScale; }

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string load;
    std::getline(in, load);
    return load;
}

bool Alive(pid_t pid) {
    struct stat st {};
    return pid > 0 && stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

// Bytes of a file so far: where the lines written from now on begin.
std::streamoff FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::ate | std::ios::binary);
    return in ? std::streamoff(in.tellg()) : 0;
}

// The lines of a file from offset on that contain text.
std::vector<std::string> LinesWith(const std::string& path, std::streamoff from, const std::string& text) {
    std::vector<std::string> found;
    std::ifstream in(path);
    in.seekg(from);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

// How the window answered while it was watched.
struct Answers {
    double slowestReplyMs = 0;  // the inspector's longest time to answer (no answer: the wait)
    double mostLateMs = 0;      // the most its GUI-thread timer came late
    int replies = 0;
    double doneAfter = -1;  // seconds from the start of the watch until done held
};

// Asks the program's inspector, over and over from now until done() holds or limitS
// passed, how late its timer came; a program that has exited answers no more and is
// not counted as slow.
Answers WatchUntil(Program& program, const std::function<bool()>& done, double limitS) {
    Answers a;
    const Clock::time_point start = Clock::now();
    while (SecondsSince(start) < limitS) {
        const Clock::time_point asked = Clock::now();
        const QJsonObject reply = program.Ask("late");
        const double tookMs = SecondsSince(asked) * 1000;
        if (!reply.isEmpty()) {
            ++a.replies;
            a.slowestReplyMs = std::max(a.slowestReplyMs, tookMs);
            a.mostLateMs = std::max(a.mostLateMs, reply.value("lateMs").toDouble());
        } else if (program.Running()) {
            a.slowestReplyMs = std::max(a.slowestReplyMs, tookMs);
        }
        if (done()) {
            a.doneAfter = SecondsSince(start);
            break;
        }
    }
    return a;
}

class GuiEndingTest : public guie2e::WorldSuite<World> {
protected:
    static void SetUpTestSuite() {
        World& w = NewWorld();
        if (!StartNodes(guie2e::Topology::Lab(1)))
            return;
        // logind on the teacher's system bus, before the program asks it for a sleep lock;
        // without it the sleep step alone cannot run.
        const guie2e::Node& teacherNode = w.nodes.A();
        w.logindUp = w.logind.Start([&teacherNode](const std::vector<std::string>& argv) {
            std::vector<std::string> full = {"/usr/bin/env", "-u", "DBUS_SYSTEM_BUS_ADDRESS"};
            full.insert(full.end(), argv.begin(), argv.end());
            return teacherNode.Enter(full);
        }) && w.logind.Run("own org.freedesktop.login1");
        w.save = w.nodes.A().folder + "/saved";
        mkdir(w.save.c_str(), 0700);
        if (!StartSeats({guie2e::Seat("the teacher's", w.nodes.A(), w.desktopA, w.teacher)
                             .Settings("tip.discovery=0\nAudio.Source=2\nQJScreen.save.path=" + w.save + "\n"),
                         guie2e::Seat("the pupil's", w.nodes.B(), w.desktopB, w.pupil)
                             .Settings("meeting.user.name=Pupil\ntip.discovery=0\n")}))
            return;
    }

    void TearDown() override {
        if (!HaveWorld())
            return;
        // Whatever happened, the pupil's link is back for the next step.
        if (W().nodes.Lab() && W().nodes.B().lan)
            W().nodes.Lab()->SetOutage(*W().nodes.B().lan, false);
        if (!HasFailure())
            return;
        guie2e::KeepScreensOfFailedStep(W().desktopA, W().desktopB,
                                        [](const std::string& name) { return guie2e::ArtifactPath("ending-" + name); });
        W().teacher.PrintLogTail(80);
        W().pupil.PrintLogTail(30);
    }

    static bool Playing(Program& program) { return OnSessionPage(program) && !program.Visible("label_loading_video"); }

    static int Recordings() {
        return QDir(QString::fromStdString(W().save)).entryList({QStringLiteral("*.mp4")}, QDir::Files).size();
    }

    // The lesson the end interrupts: the teacher shares and the pupil watches, a
    // recording runs, the file server hangs and the pupil's link is cut. *stuck: the
    // hung helper.
    static void StartLesson(pid_t* stuck) {
        World& w = W();
        // What the pupil was told of the last end goes first.
        if (WaitFor([&] { return w.pupil.Visible("MessageBoxDialog"); }, 3000)) {
            ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_ok", 10000,
                                [](const Widget& b) { return b.windowClass == "MessageBoxDialog"; }));
        }
        ASSERT_TRUE(WaitFor([&] { return OnHomePage(w.teacher) && OnHomePage(w.pupil); }, 20000));
        ASSERT_TRUE(TypeInto(w.teacher, w.desktopA, "lineEdit_create_share", kShareName));
        ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_create_share"));
        ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_screen"));
        ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_share"));
        ASSERT_TRUE(WaitFor([&] { return OnSessionPage(w.teacher); }, 20000)) << "the share did not start";
        if (w.pattern.Pid() <= 0) {
            // Something that moves on the teacher's screen: pictures keep coming.
            ASSERT_TRUE(w.desktopA.StartX(
                w.pattern, {std::string(QJ_TESTS_BIN_DIR) + "/qj-screen-pattern", "0", "0", "480", "270"}));
            std::string ready;
            ASSERT_TRUE(w.pattern.WaitForPrefix("ready", ready, 10000));
        }
        // A click that only brought a fresh window forward is given again, as a user would.
        Widget ip;
        bool asked = false;
        for (int attempt = 0; attempt < 3 && !asked; ++attempt)
            asked = ClickOn(w.pupil, w.desktopB, "pushButton_manual_input") &&
                    w.pupil.Inspector().WaitSettled("lineEdit_IP", &ip, 5000);
        ASSERT_TRUE(asked) << "no address dialog";
        ASSERT_TRUE(w.desktopB.Click(ip.cx(), ip.cy()) && w.desktopB.Key("ctrl+a") &&
                    w.desktopB.Type(w.nodes.A().address));
        ASSERT_TRUE(ClickOn(w.pupil, w.desktopB, "pushButton_join_share"));
        ASSERT_TRUE(WaitFor([&] { return Playing(w.pupil); }, 30000)) << "the pupil sees no picture";

        const int before = Recordings();
        ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_view_record"));
        ASSERT_TRUE(WaitFor([&] { return Recordings() > before; }, 10000)) << "no recording";

        *stuck = DescendantNamed(w.teacher.Pid(), "filehost_win");
        ASSERT_GT(*stuck, 0) << "no file server under the teacher's program";
        ASSERT_EQ(kill(*stuck, SIGSTOP), 0);
        ASSERT_TRUE(w.nodes.Lab()->SetOutage(*w.nodes.B().lan, true));
        // What the window did before the end is not the end's.
        w.teacher.Ask("late");
    }

    // What each end must show: the window answered all along, the end completed
    // within its bound, and the hung helper was stopped, saying so.
    static void ExpectAnsweringEnd(const char* how, const Answers& a, pid_t stuck, std::streamoff logFrom) {
        World& w = W();
        printf("%s: ended after %.3f s (bound %.1f s); %d answers, the slowest in %.1f ms, the timer at most %.1f ms "
               "late\n",
               how, a.doneAfter, EndBoundSeconds(), a.replies, a.slowestReplyMs, a.mostLateMs);
        EXPECT_GE(a.doneAfter, 0) << how << ": the end did not complete within its bound";
        EXPECT_GT(a.replies, 0) << how;
        if (a.slowestReplyMs > kAnswerMs || a.mostLateMs > kAnswerMs)
            printf("%s: later than %.0f ms (load: %s)\n", how, kAnswerMs, LoadAverage().c_str());
        EXPECT_LE(a.slowestReplyMs, kFrozenMs) << how << ": the window did not answer in time";
        EXPECT_LE(a.mostLateMs, kFrozenMs) << how << ": the window's timer came late";
        // The inspector's own report of a late timer, also from the program's last moments.
        for (const std::string& line : LinesWith(w.teacher.LogPath(), logFrom, kLateLine)) {
            const double ms = std::atof(line.c_str() + line.find(kLateLine) + sizeof kLateLine);
            EXPECT_LE(ms, kFrozenMs) << how << ": " << line;
        }
        EXPECT_FALSE(Alive(stuck)) << how << ": the hung file server outlived the end";
        EXPECT_FALSE(LinesWith(w.teacher.LogPath(), logFrom, "helper " + std::to_string(stuck) + " did not end").empty())
            << how << ": the hung helper's end was not logged";
    }

    // After an end the pupil's link comes back and the pupil goes home.
    static void PupilGoesHome() {
        World& w = W();
        ASSERT_TRUE(w.nodes.Lab()->SetOutage(*w.nodes.B().lan, false));
        EXPECT_TRUE(WaitFor([&] { return OnHomePage(w.pupil); }, 60000)) << "the pupil stayed in the ended share";
    }
};

TEST_F(GuiEndingTest, TheTeacherEndsTheShareAndTheWindowKeepsAnswering) {
    World& w = W();
    pid_t stuck = 0;
    ASSERT_NO_FATAL_FAILURE(StartLesson(&stuck));
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_exit_meeting"));
    Widget ok;
    ASSERT_TRUE(w.teacher.Inspector().WaitSettled("pushButton_ok", &ok, 10000,
                                                  [](const Widget& b) { return b.windowClass == "MessageBoxDialog"; }));
    const std::streamoff logFrom = FileSize(w.teacher.LogPath());
    w.teacher.Ask("late");
    ASSERT_TRUE(w.desktopA.Click(ok.cx(), ok.cy()));
    const Answers a = WatchUntil(w.teacher, [&] { return OnHomePage(w.teacher); }, EndBoundSeconds());
    if (QDir().mkpath(QStringLiteral(QJ_GUI_E2E_ARTIFACTS)))
        w.desktopA.Screenshot().save(QStringLiteral(QJ_GUI_E2E_ARTIFACTS "/ending-home.png"));
    ExpectAnsweringEnd("the 结束 button", a, stuck, logFrom);
    EXPECT_FALSE(w.teacher.Visible("MessageBoxDialog")) << "the teacher who ended the share was told something";
    PupilGoesHome();
}

TEST_F(GuiEndingTest, TheSystemsSleepEndsTheShareAndTheWindowKeepsAnswering) {
    World& w = W();
    if (!w.logindUp)
        GTEST_SKIP() << "no logind stand-in could take its name on the teacher's system bus";
    // What the stand-in said of the earlier shares' locks is not this one's.
    while (w.logind.WaitReport("", nullptr, 500)) {
    }
    pid_t stuck = 0;
    ASSERT_NO_FATAL_FAILURE(StartLesson(&stuck));
    // The session holds a sleep lock while it runs.
    std::string taken;
    ASSERT_TRUE(w.logind.WaitReport("taken", &taken, 10000)) << "the share took no sleep lock";
    const std::streamoff logFrom = FileSize(w.teacher.LogPath());
    w.teacher.Ask("late");
    ASSERT_TRUE(w.logind.Run("sleep true"));
    const Answers a = WatchUntil(w.teacher, [&] { return OnHomePage(w.teacher); }, EndBoundSeconds());
    ExpectAnsweringEnd("the system's sleep", a, stuck, logFrom);
    // The lock went only once the session was torn down.
    EXPECT_TRUE(w.logind.WaitReport("released", nullptr, 5000)) << "the sleep lock was kept";
    EXPECT_TRUE(w.logind.Run("sleep false"));
    PupilGoesHome();
}

TEST_F(GuiEndingTest, ClosingTheProgramEndsTheShareFirstAndTheWindowKeepsAnswering) {
    World& w = W();
    pid_t stuck = 0;
    ASSERT_NO_FATAL_FAILURE(StartLesson(&stuck));
    const pid_t relay = DescendantNamed(w.teacher.Pid(), "relaycast_win");
    ASSERT_GT(relay, 0);
    const std::streamoff logFrom = FileSize(w.teacher.LogPath());
    w.teacher.Ask("late");
    ASSERT_TRUE(ClickOn(w.teacher, w.desktopA, "pushButton_close"));
    const Answers a = WatchUntil(w.teacher, [&] { return !w.teacher.Running(); }, EndBoundSeconds());
    ExpectAnsweringEnd("closing the program", a, stuck, logFrom);
    EXPECT_FALSE(Alive(relay)) << "the relay outlived the program";
    EXPECT_EQ(w.teacher.Wait(0), 0) << "the program did not exit with 0";
    PupilGoesHome();
}

}  // namespace

// The session controller's transitions: what each phase lets happen, what every way of
// ending comes to, and the order of a teardown. Hosts are real MeetingHost threads with
// the scripted relay and push stream of the session tests and the real file server;
// viewers are real MeetingViewers against a scripted WebSocket host or a TCP port that
// never answers, all on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "HostAnnouncer.h"
#include "MeetingHost.h"
#include "MeetingProtocol.h"
#include "MeetingViewer.h"
#include "MeetingViewerHooks.h"
#include "OutageTimings.h"
#include "PumpUntil.h"
#include "ScriptedHost.h"
#include "ScriptedPushStream.h"
#include "SessionController.h"
#include "SilentHost.h"
#include "SleepInhibitor.h"
#include "WebSocketServer.h"
#include "corelink.h"

using qjtest::PumpFor;
using qjtest::PumpUntil;
using qjtest::SilentHost;
using Phase = SessionController::Phase;
using Cause = SessionController::EndCause;

namespace {

// The application's side of a viewer: what reaches it. A viewer's own end must never
// come here; the controller turns it into End.
class AppHooks : public MeetingViewerHooks {
public:
    void SetShareTitle(const QString& title) override { titles.push_back(title); }
    void SetUserList(std::list<MeetingUser>) override {}
    void ReceiveFile(const QString&, const QString&) override {}
    void ShowQuestion(int, const std::string&, const QString&) override {}
    void CloseSession() override { ++closeCalls; }
    bool IsShareAnnounced(const QString&, quint16) override { return announced; }

    std::vector<QString> titles;
    // What the LAN's announcements say of the joined share.
    bool announced = false;
    int closeCalls = 0;
};

// The hold on the machine's sleep: when it was taken and let go, in the order of the
// controller's signals.
class TracingInhibitor : public SleepInhibitor {
public:
    TracingInhibitor(std::vector<std::string>* trace, std::function<void()>* onRelease)
        : trace_(trace), onRelease_(onRelease) {}
    void Hold() override {
        if (!held_)
            trace_->push_back("hold");
        held_ = true;
    }
    void Release() override {
        if (held_) {
            trace_->push_back("release");
            if (*onRelease_)
                (*onRelease_)();
        }
        held_ = false;
    }
    bool Held() const override { return held_; }

private:
    std::vector<std::string>* trace_;
    std::function<void()>* onRelease_;
    bool held_ = false;
};

// Whether anything accepts TCP connections at 127.0.0.1:port.
bool Listening(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

bool ProcessAlive(int pid) { return pid > 0 && kill(pid, 0) == 0; }

// Runs fn once the event loop comes back to it after `ready` holds (checked every few
// milliseconds), as a window or the system would act while a join waits.
void WhenReady(QObject* context, std::function<bool()> ready, std::function<void()> fn) {
    auto* timer = new QTimer(context);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, context, [timer, ready, fn] {
        if (!ready())
            return;
        timer->stop();
        timer->deleteLater();
        fn();
    });
    timer->start();
}

class SessionControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "session_controller_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        bg::InitBridge(argc, argv);
    }

    void SetUp() override {
        // The helpers' channels have fixed names; a folder of our own keeps hosts of
        // tests running side by side apart.
        ASSERT_TRUE(pipeDir_.isValid());
        setenv("QJ_PIPE_DIR", pipeDir_.path().toUtf8().constData(), 1);
        controller_ = std::make_unique<SessionController>(&app_);
        controller_->SetSleepInhibitor(std::make_unique<TracingInhibitor>(&trace_, &onRelease_));
        QObject::connect(controller_.get(), &SessionController::PhaseChanged, &sink_,
                         [this](Phase phase) { phases_.push_back(phase); });
        QObject::connect(controller_.get(), &SessionController::Ending, &sink_, [this](Cause cause) {
            trace_.push_back("ending");
            endingCauses_.push_back(cause);
            if (onEnding_)
                onEnding_();
        });
        QObject::connect(controller_.get(), &SessionController::Ended, &sink_, [this](Cause cause, const QString& text) {
            trace_.push_back("ended");
            ended_.push_back(cause);
            endTexts_.push_back(text);
            if (onEnded_)
                onEnded_();
        });
    }

    void TearDown() override { controller_.reset(); }

    // A folder with the scripted relay (unless withRelay is false) and the real file server.
    std::unique_ptr<QTemporaryDir> HelperFolder(bool withRelay) {
        auto folder = std::make_unique<QTemporaryDir>();
        EXPECT_TRUE(folder->isValid());
        if (withRelay) {
            EXPECT_EQ(symlink(QJ_FAKE_HELPER, (folder->path() + "/relaycast_win").toUtf8().constData()), 0);
        }
        const std::string fileServer = std::string(QJ_PROGRAM_DIR) + "/filehost_win";
        EXPECT_EQ(access(fileServer.c_str(), X_OK), 0) << "filehost_win was not built";
        EXPECT_EQ(symlink(fileServer.c_str(), (folder->path() + "/filehost_win").toUtf8().constData()), 0);
        return folder;
    }

    std::unique_ptr<MeetingHost> MakeHost(const QTemporaryDir& helpers) {
        auto host = std::make_unique<MeetingHost>(2, ShareSource{}, "class", 2000);
        host->SetHelperFolder(helpers.path().toStdString());
        host->SetPushStreamFactory([this](int, bool, RtcStreamCallback* callback) {
            return std::unique_ptr<HostPushStream>(new sessiontest::ScriptedPushStream(callback, &pushRecord_));
        });
        return host;
    }

    // Starts a host and waits until the phase is Hosting.
    void Host(const QTemporaryDir& helpers) {
        QString reason;
        ASSERT_TRUE(controller_->StartHost(MakeHost(helpers), QStringLiteral("class"), &reason))
            << reason.toStdString();
        ASSERT_EQ(controller_->CurrentPhase(), Phase::StartingHost);
        ASSERT_TRUE(PumpUntil([&] { return controller_->CurrentPhase() != Phase::StartingHost; }, 20000));
        ASSERT_EQ(controller_->CurrentPhase(), Phase::Hosting) << "ended: " << ended_.size();
    }

    // Starts a join; it returns at once, with the phase Joining.
    void StartJoin(quint16 port) {
        QString reason;
        ASSERT_TRUE(controller_->Join(QStringLiteral("127.0.0.1"), port, QStringLiteral("pupil"), QString(), &reason))
            << reason.toStdString();
        ASSERT_EQ(controller_->CurrentPhase(), Phase::Joining);
    }

    // Waits until the join under way has been settled one way or another.
    void SettleJoin() {
        ASSERT_TRUE(PumpUntil([&] { return controller_->CurrentPhase() != Phase::Joining; }, 30000));
    }

    // Joins the scripted host and waits until the phase is Viewing.
    void View(viewertest::ScriptedHost& host) {
        ASSERT_NO_FATAL_FAILURE(StartJoin(host.Port()));
        ASSERT_NO_FATAL_FAILURE(SettleJoin());
        ASSERT_EQ(controller_->CurrentPhase(), Phase::Viewing);
    }

    // Joins a port that never answers and runs fn once the viewer reached it; the join
    // has then ended one way or another.
    void JoinSilentAnd(SilentHost& silent, std::function<void()> fn) {
        WhenReady(&sink_, [&silent] { return silent.Reached(); }, std::move(fn));
        ASSERT_NO_FATAL_FAILURE(StartJoin(silent.Port()));
        ASSERT_NO_FATAL_FAILURE(SettleJoin());
    }

    QTemporaryDir pipeDir_;
    QObject sink_;
    AppHooks app_;
    sessiontest::PushStreamRecord pushRecord_;
    std::unique_ptr<SessionController> controller_;
    std::vector<Phase> phases_;
    std::vector<std::string> trace_;
    std::vector<Cause> endingCauses_;
    std::vector<Cause> ended_;
    std::vector<QString> endTexts_;
    std::function<void()> onEnding_;
    std::function<void()> onEnded_;
    std::function<void()> onRelease_;
};

// ---- the outage timings of viewer, relay and host ----

// The limits each program uses fit the timeline a pupil's outage needs, and each rule
// of it is one a wrong value breaks.
TEST(OutageTimingsTest, TheProgramsLimitsFitTogether) {
    const MeetingViewer::RecoveryTimings viewer;
    const OutageTimings::Set used{viewer.stallMs,
                                  OutageTimings::kConsentMs,
                                  viewer.replayAfterMs,
                                  OutageTimings::kRelaySilenceMs,
                                  MeetingHost::kMediaGoneGraceMs,
                                  WebSocketServer::kPingAfterSeconds * 1000,
                                  WebSocketServer::kHangUpAfterSeconds * 1000,
                                  OutageTimings::kPlayedReportLagMs};
    EXPECT_TRUE(OutageTimings::Fits(used));

    struct Broken {
        const char* what;
        void (*change)(OutageTimings::Set&);
    };
    const Broken broken[] = {
        {"the viewer tells of a stall after its play gave up", [](OutageTimings::Set& t) { t.viewerStallMs = 31000; }},
        {"the viewer replays before its play could recover", [](OutageTimings::Set& t) { t.viewerReplayAfterMs = 20000; }},
        {"the viewer replays after the relay let it go", [](OutageTimings::Set& t) { t.viewerReplayAfterMs = 36000; }},
        {"the relay lets go after the host hung up", [](OutageTimings::Set& t) { t.relaySilenceMs = 41000; }},
        {"the host lets a member go before its socket's hang-up", [](OutageTimings::Set& t) { t.hostMediaGoneGraceMs = 2000; }},
        {"the host hangs up before the relay lets go", [](OutageTimings::Set& t) { t.hostHangUpMs = 34000; }},
        {"a report counts as playing though it acknowledges nothing sent before the relay lets go",
         [](OutageTimings::Set& t) { t.playedReportLagMs = 35000; }},
        {"a playing viewer's reports are asked for more often than it is quiet",
         [](OutageTimings::Set& t) { t.playedReportLagMs = 2000; }},
    };
    for (const Broken& b : broken) {
        OutageTimings::Set t = used;
        b.change(t);
        EXPECT_FALSE(OutageTimings::Fits(t)) << b.what;
    }
}

// ---- what a phase refuses ----

TEST_F(SessionControllerTest, AJoinIsRefusedWhileAShareStartsOrRuns) {
    auto helpers = HelperFolder(true);
    viewertest::ScriptedHost other;
    ASSERT_TRUE(controller_->StartHost(MakeHost(*helpers), QStringLiteral("class")));
    ASSERT_EQ(controller_->CurrentPhase(), Phase::StartingHost);
    QString error;
    EXPECT_FALSE(controller_->Join(QStringLiteral("127.0.0.1"), other.Port(), QStringLiteral("pupil"), QString(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(controller_->CurrentPhase(), Phase::StartingHost);
    // A second host is refused as well, and deleted unstarted.
    QString reason;
    EXPECT_FALSE(controller_->StartHost(MakeHost(*helpers), QStringLiteral("again"), &reason));
    EXPECT_FALSE(reason.isEmpty());

    ASSERT_TRUE(PumpUntil([&] { return controller_->CurrentPhase() != Phase::StartingHost; }, 20000));
    ASSERT_EQ(controller_->CurrentPhase(), Phase::Hosting);
    EXPECT_FALSE(controller_->Join(QStringLiteral("127.0.0.1"), other.Port(), QStringLiteral("pupil"), QString(), &error));
    EXPECT_EQ(controller_->CurrentPhase(), Phase::Hosting);
    EXPECT_EQ(other.Connections(), 0) << "a refused join still reached out";
    EXPECT_TRUE(ended_.empty());
    EXPECT_TRUE(Listening(controller_->Host()->Port()));
}

TEST_F(SessionControllerTest, NoShareStartsWhileAJoinWaitsOrAShareIsViewed) {
    auto helpers = HelperFolder(true);
    SilentHost silent;
    bool startAccepted = true;
    QString reason;
    ASSERT_NO_FATAL_FAILURE(JoinSilentAnd(silent, [&] {
        EXPECT_EQ(controller_->CurrentPhase(), Phase::Joining);
        EXPECT_FALSE(controller_->Allows(SessionController::Request::ChooseSource));
        startAccepted = controller_->StartHost(MakeHost(*helpers), QStringLiteral("class"), &reason);
        controller_->End(Cause::UserClosed);
    }));
    EXPECT_EQ(ended_, std::vector<Cause>{Cause::JoinCancelled});
    EXPECT_FALSE(startAccepted);
    EXPECT_FALSE(reason.isEmpty());

    viewertest::ScriptedHost host;
    ASSERT_NO_FATAL_FAILURE(View(host));
    EXPECT_FALSE(controller_->StartHost(MakeHost(*helpers), QStringLiteral("class"), &reason));
    EXPECT_FALSE(controller_->Allows(SessionController::Request::ChooseSource));
    EXPECT_EQ(controller_->CurrentPhase(), Phase::Viewing);
}

// ---- how each phase ends ----

TEST_F(SessionControllerTest, AHostThatClosesWhileStartingEndsWithStartFailed) {
    // No relay: the host's thread gives up and reports itself closed.
    auto helpers = HelperFolder(false);
    ASSERT_TRUE(controller_->StartHost(MakeHost(*helpers), QStringLiteral("class")));
    ASSERT_TRUE(PumpUntil([&] { return !ended_.empty(); }, 20000));
    EXPECT_EQ(ended_, std::vector<Cause>{Cause::StartFailed});
    EXPECT_EQ(controller_->StalledStep(), 0) << "the helpers did not start";
    EXPECT_EQ(controller_->CurrentPhase(), Phase::Idle);
    EXPECT_EQ(phases_, (std::vector<Phase>{Phase::StartingHost, Phase::Ending, Phase::Idle}));
    EXPECT_EQ(controller_->Announcer(), nullptr);

    // The next start works.
    auto withRelay = HelperFolder(true);
    ASSERT_NO_FATAL_FAILURE(Host(*withRelay));
}

// A start on a slow machine: its helpers held back 3 s each, past the old fixed limit of
// 5 s for the whole start. It goes on while its steps come, each one reported in order.
TEST_F(SessionControllerTest, AStartWaitsWhileItsStepsCome) {
    auto helpers = HelperFolder(true);
    std::vector<int> steps;
    QObject::connect(controller_.get(), &SessionController::StartProgress, &sink_,
                     [&steps](int done) { steps.push_back(done); });
    setenv("QJ_TEST_HOLD_HELPERS_MS", "3000", 1);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(controller_->StartHost(MakeHost(*helpers), QStringLiteral("class")));
    ASSERT_TRUE(PumpUntil([&] { return controller_->CurrentPhase() != Phase::StartingHost; }, 60000));
    unsetenv("QJ_TEST_HOLD_HELPERS_MS");
    EXPECT_EQ(controller_->CurrentPhase(), Phase::Hosting);
    EXPECT_TRUE(ended_.empty());
    EXPECT_GT(clock.elapsed(), 6000);
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(controller_->StartStepsDone(), SessionController::kStartSteps);
}

// A start whose first step never comes fails once it made no progress for the limit,
// says at which step it stopped, and the next start works.
TEST_F(SessionControllerTest, AStartThatStallsNamesItsStepAndTheNextOneWorks) {
    auto helpers = HelperFolder(true);
    QTemporaryDir holdDir;
    const QString hold = holdDir.path() + QStringLiteral("/hold");
    QFile(hold).open(QIODevice::WriteOnly);
    setenv("QJ_TEST_HOLD_START_WHILE", hold.toUtf8().constData(), 1);
    controller_->SetHostStartLimit(1500);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(controller_->StartHost(MakeHost(*helpers), QStringLiteral("class")));
    ASSERT_TRUE(PumpUntil([&] { return !ended_.empty(); }, 20000));
    EXPECT_GE(clock.elapsed(), 1400);  // a timer may fire a little early
    EXPECT_EQ(ended_, std::vector<Cause>{Cause::StartFailed});
    EXPECT_EQ(controller_->StalledStep(), 0);
    EXPECT_EQ(controller_->CurrentPhase(), Phase::Idle);

    QFile::remove(hold);
    controller_->SetHostStartLimit(SessionController::kStartStallLimitMs);
    ASSERT_NO_FATAL_FAILURE(Host(*helpers));
    unsetenv("QJ_TEST_HOLD_START_WHILE");
}

// A viewer whose link broke gets its share back by itself: the controller is
// Reconnecting meanwhile (a join is refused, the viewer stays), and what the host says
// to its new join ends the session with that cause; the user may leave meanwhile too.
// A share that ended while the link was cut is an ended share when the link returns:
// its port refuses, though the LAN's cache still holds its announcement, whose
// withdrawal was lost with the link, or though none was ever seen.
TEST_F(SessionControllerTest, ABrokenLinkIsReconnectingUntilTheHostDecides) {
    enum class Then { kUserLeaves, kRemoved, kEndedStillAnnounced, kEndedNeverAnnounced };
    const struct {
        const char* what;
        Then then;
        Cause cause;
    } cases[] = {
        {"the host removes the viewer", Then::kRemoved, Cause::Removed},
        {"the user leaves", Then::kUserLeaves, Cause::UserClosed},
        {"the share ended under the cut, still announced", Then::kEndedStillAnnounced, Cause::ShareEnded},
        {"the share ended under the cut, never announced", Then::kEndedNeverAnnounced, Cause::ShareEnded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool userLeaves = c.then == Then::kUserLeaves;
        phases_.clear();
        ended_.clear();
        app_.announced = c.then == Then::kEndedStillAnnounced;
        viewertest::ScriptedHost host;
        std::vector<qint64> announced;
        const QMetaObject::Connection reconnecting = QObject::connect(
            controller_.get(), &SessionController::ReconnectingFor, &sink_,
            [&announced](qint64 ms) { announced.push_back(ms); });
        // Its answer to the play-address request names the share, which a viewer needs
        // to join it again by itself.
        host.AnswerPlayAddressWith(
            viewertest::ScriptedHost::Message(1, {{"is_webrtc", true}, {"title", QStringLiteral("class")}}));
        ASSERT_NO_FATAL_FAILURE(View(host));
        ASSERT_TRUE(PumpUntil([&] { return host.CountType(MeetingProtocol::kSdp) == 1; }, 15000)) << "no offer";
        if (c.then == Then::kRemoved)
            host.SetCloseCode(MeetingProtocol::kCloseRemoved);
        if (c.then == Then::kEndedStillAnnounced || c.then == Then::kEndedNeverAnnounced)
            host.StopListening();
        host.Drop();
        ASSERT_TRUE(PumpUntil([&] { return controller_->CurrentPhase() != Phase::Viewing; }, 5000));
        EXPECT_EQ(announced.size(), 1u);
        if (userLeaves) {
            EXPECT_EQ(controller_->CurrentPhase(), Phase::Reconnecting);
            EXPECT_NE(controller_->Viewer(), nullptr);
            EXPECT_FALSE(controller_->Allows(SessionController::Request::Join));
            EXPECT_FALSE(controller_->Allows(SessionController::Request::ChooseSource));
            controller_->End(Cause::UserClosed);
        }
        ASSERT_TRUE(PumpUntil([&] { return !ended_.empty(); }, 40000));
        EXPECT_EQ(ended_, std::vector<Cause>{c.cause});
        EXPECT_EQ(phases_, (std::vector<Phase>{Phase::Joining, Phase::Viewing, Phase::Reconnecting, Phase::Ending,
                                               Phase::Idle}));
        EXPECT_EQ(controller_->Viewer(), nullptr);
        QObject::disconnect(reconnecting);
    }
}

TEST_F(SessionControllerTest, LateReportsOfAReleasedHostAreIgnored) {
    auto helpers = HelperFolder(true);
    ASSERT_TRUE(controller_->StartHost(MakeHost(*helpers), QStringLiteral("first")));
    ASSERT_TRUE(PumpUntil([&] { return controller_->CurrentPhase() == Phase::Hosting; }, 20000));
    MeetingHost* released = controller_->Host();
    // Reports the first host's thread had posted just before it was let go: they are
    // delivered after the next host is under way.
    emit released->HostStarted(1);
    emit released->HostClosed();
    controller_->End(Cause::UserClosed);
    ASSERT_TRUE(PumpUntil([&] { return !ended_.empty(); }, 20000));
    ASSERT_EQ(ended_, std::vector<Cause>{Cause::UserClosed});
    ASSERT_TRUE(controller_->StartHost(MakeHost(*helpers), QStringLiteral("second")));
    ASSERT_TRUE(PumpUntil([&] { return controller_->CurrentPhase() != Phase::StartingHost; }, 20000));
    ASSERT_EQ(controller_->CurrentPhase(), Phase::Hosting) << "the released host's close ended the new one";
    const quint16 port = controller_->Host()->Port();
    EXPECT_NE(port, 1);
    EXPECT_TRUE(Listening(port));
    ASSERT_NE(controller_->Announcer(), nullptr);

    // While hosting, another "started" changes nothing either.
    emit controller_->Host()->HostStarted(2);
    // A change would come within the controller's settle time; nothing shows its absence sooner.
    PumpFor(SessionController::kSettleMs * 2);
    EXPECT_EQ(controller_->CurrentPhase(), Phase::Hosting);
    EXPECT_EQ(controller_->Host()->Port(), port);
    EXPECT_EQ(ended_, std::vector<Cause>{Cause::UserClosed});
}

// A helper that does not end when its channel closes (here: stopped) is stopped at its
// bound while the event loop runs: End returns at once in Ending, a timer of this thread
// keeps coming all through, and Ended comes within the end's bound with the helper gone.
TEST_F(SessionControllerTest, AHungHelperIsStoppedWhileTheEventLoopRuns) {
    auto helpers = HelperFolder(true);
    ASSERT_NO_FATAL_FAILURE(Host(*helpers));
    const int relayPid = controller_->Host()->RelayPid();
    ASSERT_TRUE(ProcessAlive(relayPid));
    ASSERT_EQ(kill(relayPid, SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 mostLate = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, &sink_, [&] {
        const qint64 now = clock.elapsed();
        mostLate = std::max(mostLate, now - lastTick - 10);
        lastTick = now;
    });
    tick.start();
    controller_->End(Cause::UserClosed);
    const qint64 returnedMs = clock.elapsed();
    EXPECT_EQ(controller_->CurrentPhase(), Phase::Ending);
    EXPECT_TRUE(ended_.empty());
    EXPECT_EQ(controller_->Host(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !ended_.empty(); }, SessionController::kEndLimitMs * 2));
    const qint64 endedMs = clock.elapsed();
    tick.stop();
    printf("End returned after %lld ms, Ended after %lld ms; the timer at most %lld ms late\n",
           static_cast<long long>(returnedMs), static_cast<long long>(endedMs), static_cast<long long>(mostLate));
    // Far below the helper's own bound (3 s), which a teardown on this thread would take.
    EXPECT_LT(returnedMs, 1000);
    EXPECT_LT(mostLate, 1000);
    // The helper had its time to end before it was stopped.
    EXPECT_GE(endedMs, MeetingHost::kHelperExitMs - 50);
    EXPECT_LE(endedMs, SessionController::kEndLimitMs);
    EXPECT_EQ(ended_, std::vector<Cause>{Cause::UserClosed});
    EXPECT_EQ(controller_->CurrentPhase(), Phase::Idle);
    EXPECT_FALSE(ProcessAlive(relayPid)) << "the hung relay outlived the end";
}

struct ViewerEndCase {
    const char* label;
    int closeCode;
    Cause cause;
};

class ViewerEndTest : public SessionControllerTest, public ::testing::WithParamInterface<ViewerEndCase> {};

// The host's word ends the viewed session through the controller, with the viewer's
// own cause; the application's close is never called behind the controller's back.
TEST_P(ViewerEndTest, TheHostsCloseCodeBecomesTheCause) {
    viewertest::ScriptedHost host;
    ASSERT_NO_FATAL_FAILURE(View(host));
    host.Close(GetParam().closeCode);
    ASSERT_TRUE(PumpUntil([&] { return !ended_.empty(); }, 10000));
    EXPECT_EQ(ended_, std::vector<Cause>{GetParam().cause});
    EXPECT_EQ(controller_->CurrentPhase(), Phase::Idle);
    EXPECT_EQ(controller_->Viewer(), nullptr);
    EXPECT_EQ(app_.closeCalls, 0);
    // A close the user makes afterwards finds nothing to end.
    controller_->End(Cause::UserClosed);
    EXPECT_EQ(controller_->LastCause(), Cause::UserClosed);
    EXPECT_EQ(phases_, (std::vector<Phase>{Phase::Joining, Phase::Viewing, Phase::Ending, Phase::Idle}));
}

INSTANTIATE_TEST_SUITE_P(Codes, ViewerEndTest,
                         ::testing::Values(ViewerEndCase{"Removed", MeetingProtocol::kCloseRemoved, Cause::Removed},
                                           ViewerEndCase{"ShareEnded", MeetingProtocol::kCloseEnded,
                                                         Cause::ShareEnded}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- a join, from its start to its outcome ----

enum class JoinHost { kAdmits, kNothingListens, kSilentThenUserCloses };

struct JoinCase {
    const char* label;
    JoinHost host;
    int closeCode;     // the scripted host's refusal (kAdmits with a code refuses)
    Cause cause;       // how the session ended; unused when admitted
    bool admitted;
    bool reachedHost;  // what LastJoin says afterwards
};

class JoinTest : public SessionControllerTest, public ::testing::WithParamInterface<JoinCase> {};

// Join returns at once in every case, with the phase Joining and nothing settled yet;
// the viewer's report then moves the phase: Viewing when admitted, or one teardown with
// the host's own words (what the pupil reads) when refused, unreached or cancelled.
TEST_P(JoinTest, TheViewersReportMovesThePhase) {
    const JoinCase& c = GetParam();
    viewertest::ScriptedHost scripted(c.closeCode);
    SilentHost silent;
    quint16 port = scripted.Port();
    if (c.host == JoinHost::kNothingListens) {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    } else if (c.host == JoinHost::kSilentThenUserCloses) {
        port = silent.Port();
        WhenReady(&sink_, [&silent] { return silent.Reached(); }, [this] { controller_->End(Cause::UserClosed); });
    }
    QElapsedTimer clock;
    clock.start();
    ASSERT_NO_FATAL_FAILURE(StartJoin(port));
    EXPECT_EQ(phases_, std::vector<Phase>{Phase::Joining}) << "the join settled inside its own call";
    EXPECT_TRUE(ended_.empty());
    EXPECT_NE(controller_->Viewer(), nullptr);
    ASSERT_NO_FATAL_FAILURE(SettleJoin());
    EXPECT_EQ(controller_->LastJoin().reachedHost, c.reachedHost);
    if (c.admitted) {
        EXPECT_EQ(phases_, (std::vector<Phase>{Phase::Joining, Phase::Viewing}));
        EXPECT_TRUE(ended_.empty());
        ASSERT_NE(controller_->Viewer(), nullptr);
        return;
    }
    if (c.host == JoinHost::kSilentThenUserCloses)
        EXPECT_LT(clock.elapsed(), MeetingViewer::kDefaultConnectTimeoutMs / 2) << "the join waited out its limit";
    EXPECT_EQ(phases_, (std::vector<Phase>{Phase::Joining, Phase::Ending, Phase::Idle}));
    EXPECT_EQ(ended_, std::vector<Cause>{c.cause});
    EXPECT_EQ(endTexts_, std::vector<QString>{MeetingViewer::RefusalText(c.closeCode)});
    EXPECT_EQ(controller_->Viewer(), nullptr);
    // A late report of the viewer let go changes nothing. The viewer went with the end,
    // so a report can only have been posted before: handled once a call posted now is.
    ASSERT_TRUE(qjtest::PumpPosted());
    EXPECT_EQ(ended_.size(), 1u);
    EXPECT_EQ(controller_->CurrentPhase(), Phase::Idle);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, JoinTest,
    ::testing::Values(JoinCase{"Admitted", JoinHost::kAdmits, 0, Cause::UserClosed, true, true},
                      JoinCase{"Locked", JoinHost::kAdmits, MeetingProtocol::kCloseLocked, Cause::Locked, false, true},
                      JoinCase{"Full", JoinHost::kAdmits, MeetingProtocol::kCloseFull, Cause::Full, false, true},
                      JoinCase{"Removed", JoinHost::kAdmits, MeetingProtocol::kCloseRemoved, Cause::JoinFailed, false,
                               true},
                      JoinCase{"NothingListens", JoinHost::kNothingListens, 0, Cause::JoinFailed, false, false},
                      JoinCase{"Cancelled", JoinHost::kSilentThenUserCloses, 0, Cause::JoinCancelled, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

// The viewer's admission is taken up in a later turn of the controller's: a session
// ended meanwhile, and a new join started, must not be taken for admitted by the old
// viewer's word.
TEST_F(SessionControllerTest, AnAdmissionThatComesAfterTheJoinWasLetGoIsDropped) {
    viewertest::ScriptedHost admits;
    SilentHost silent;
    ASSERT_NO_FATAL_FAILURE(StartJoin(admits.Port()));
    bool admitted = false;
    bool rejoined = false;
    QObject::connect(controller_->Viewer(), &MeetingViewer::Admitted, &sink_, [&] {
        admitted = true;
        // The user closes the join just as the admission came, and joins elsewhere.
        controller_->End(Cause::UserClosed);
        rejoined = controller_->Join(QStringLiteral("127.0.0.1"), silent.Port(), QStringLiteral("pupil"), QString());
    });
    ASSERT_TRUE(PumpUntil([&] { return admitted; }, 20000));
    ASSERT_TRUE(rejoined);
    // The controller takes the admission up in a posted call: handled once one posted now is.
    ASSERT_TRUE(qjtest::PumpPosted());
    EXPECT_EQ(controller_->CurrentPhase(), Phase::Joining) << "the old viewer's admission moved the new join";
    EXPECT_EQ(ended_, std::vector<Cause>{Cause::JoinCancelled});
    controller_->End(Cause::UserClosed);
    EXPECT_EQ(ended_, (std::vector<Cause>{Cause::JoinCancelled, Cause::JoinCancelled}));
}

// ---- sleep, from every phase ----

enum class SleepPhase { kIdle, kStartingHost, kHosting, kJoining, kViewing };

struct SleepCase {
    const char* label;
    SleepPhase phase;
};

class SleepTest : public SessionControllerTest, public ::testing::WithParamInterface<SleepCase> {};

// Sleep ends whatever runs in one order: the windows are told (and end the session's
// dialogs, writing answers) while the session still runs, and nothing can be started
// from there; then the session goes, the hold on the sleep that the session took when
// it began is let go, and last the windows hear that it ended.
TEST_P(SleepTest, SleepEndsThePhaseInOrder) {
    auto helpers = HelperFolder(true);
    viewertest::ScriptedHost scripted;
    SilentHost silent;
    // The host or viewer the session runs when sleep comes, and the relay's process.
    QPointer<QObject> running;
    int relayPid = -1;
    bool sessionRanAtEnding = false;
    bool refusedAtEnding = false;
    bool goneAtEnded = false;
    bool goneAtRelease = false;
    const bool idle = GetParam().phase == SleepPhase::kIdle;
    onRelease_ = [&] { goneAtRelease = !running && (relayPid < 0 || !ProcessAlive(relayPid)); };
    onEnding_ = [&] {
        EXPECT_EQ(controller_->CurrentPhase(), Phase::Ending);
        sessionRanAtEnding = (idle || running) && (relayPid < 0 || ProcessAlive(relayPid));
        QString error;
        refusedAtEnding =
            !controller_->Join(QStringLiteral("127.0.0.1"), scripted.Port(), QStringLiteral("x"), QString(), &error) &&
            !controller_->StartHost(MakeHost(*helpers), QStringLiteral("x"));
    };
    onEnded_ = [&] {
        EXPECT_EQ(controller_->CurrentPhase(), Phase::Idle);
        EXPECT_EQ(controller_->Host(), nullptr);
        EXPECT_EQ(controller_->Viewer(), nullptr);
        EXPECT_EQ(controller_->Announcer(), nullptr);
        goneAtEnded = !running && (relayPid < 0 || !ProcessAlive(relayPid));
    };

    switch (GetParam().phase) {
    case SleepPhase::kIdle: controller_->End(Cause::Sleep); break;
    case SleepPhase::kStartingHost: {
        std::unique_ptr<MeetingHost> host = MakeHost(*helpers);
        running = host.get();
        ASSERT_TRUE(controller_->StartHost(std::move(host), QStringLiteral("class")));
        controller_->End(Cause::Sleep);
        break;
    }
    case SleepPhase::kHosting:
        ASSERT_NO_FATAL_FAILURE(Host(*helpers));
        running = controller_->Host();
        relayPid = controller_->Host()->RelayPid();
        ASSERT_TRUE(ProcessAlive(relayPid));
        controller_->End(Cause::Sleep);
        break;
    case SleepPhase::kJoining:
        ASSERT_NO_FATAL_FAILURE(JoinSilentAnd(silent, [&] {
            running = controller_->Viewer();
            controller_->End(Cause::Sleep);
        }));
        break;
    case SleepPhase::kViewing:
        ASSERT_NO_FATAL_FAILURE(View(scripted));
        running = controller_->Viewer();
        controller_->End(Cause::Sleep);
        break;
    }
    // A host's thread ends while the event loop runs; a viewer, or nothing, is gone at once.
    const bool hosting = GetParam().phase == SleepPhase::kStartingHost || GetParam().phase == SleepPhase::kHosting;
    EXPECT_EQ(ended_.empty(), hosting) << "the host's teardown held the event loop";
    ASSERT_TRUE(PumpUntil([&] { return !ended_.empty(); }, SessionController::kEndLimitMs * 2));
    if (idle) {
        EXPECT_EQ(trace_, (std::vector<std::string>{"ending", "ended"}));
    } else {
        EXPECT_EQ(trace_, (std::vector<std::string>{"hold", "ending", "release", "ended"}));
        EXPECT_TRUE(goneAtRelease) << "the sleep was let go before the session was torn down";
    }
    EXPECT_EQ(endingCauses_, std::vector<Cause>{Cause::Sleep});
    EXPECT_EQ(ended_, std::vector<Cause>{Cause::Sleep});
    EXPECT_TRUE(sessionRanAtEnding) << "the session was gone before the windows were told";
    EXPECT_TRUE(refusedAtEnding) << "a request was taken during the teardown";
    EXPECT_TRUE(goneAtEnded) << "the session outlived its end";
    EXPECT_EQ(controller_->CurrentPhase(), Phase::Idle);
    if (idle)
        EXPECT_TRUE(phases_.empty()) << "an idle controller left Idle";
    else
        EXPECT_EQ(phases_.back(), Phase::Idle);
    // Nothing is left to report afterwards: no late end, no phase change.
    const size_t phaseCount = phases_.size();
    // A late report would come within the controller's settle time; nothing shows its absence sooner.
    PumpFor(SessionController::kSettleMs * 2);
    EXPECT_EQ(ended_.size(), 1u);
    EXPECT_EQ(phases_.size(), phaseCount);
}

INSTANTIATE_TEST_SUITE_P(Phases, SleepTest,
                         ::testing::Values(SleepCase{"Idle", SleepPhase::kIdle},
                                           SleepCase{"StartingHost", SleepPhase::kStartingHost},
                                           SleepCase{"Hosting", SleepPhase::kHosting},
                                           SleepCase{"Joining", SleepPhase::kJoining},
                                           SleepCase{"Viewing", SleepPhase::kViewing}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

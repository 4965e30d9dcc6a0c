// The program's one sharing session: whether it hosts, views or does neither, and
// every step between. A QObject of the GUI thread without widgets; it owns the host or
// the viewer and the share's announcement, and it alone decides what may happen in
// the phase the session is in and what ending means.
//
//   Idle --StartHost--> StartingHost --steps..., push connected, settled--> Hosting
//   Idle --Join-------> Joining      --the viewer's Admitted--------------------> Viewing
//                       Joining      --the viewer's JoinRefused------> End(Locked, Full, JoinFailed)
//   Viewing --pictures stopped or the link broke--> Reconnecting --pictures again--> Viewing
//   any but Idle --End(cause)--> Ending --> Idle
//
// While Reconnecting the viewer gets its share back by itself (a new play, new joins
// within the outage timings of OutageTimings.h); the controller announces it, with how
// long it lasts (ReconnectingFor), and a viewer that gives up ends the session through
// End like any other end.
// A start waits as long as it makes progress: each step the host reports
// (MeetingHost::StartStep) is StartProgress, and only a step that does not come within
// kStartStallLimitMs of the last fails the start, naming that step (StalledStep).
//
// A request the phase does not allow is refused with a reason and changes nothing.
// Every way a session ends (the user's close, the system's sleep, a host that failed
// to start or whose helper died, a viewer the host ended, removed or refused) goes
// through End, which tears down in one order:
//   1. Ending(cause): the application closes the session's dialogs (an open question
//      first writes the answers it has) and the busy window goes (a failed start's
//      stays, to say why and offer 重试);
//   2. the announcement is withdrawn, so no new member is drawn to a share that goes;
//   3. the viewer, then the host: the viewer goes at once (its player is let go on the
//      player's thread, which the GUI thread never waits for); the host's thread tells
//      its members, finishes the recording and ends the helper programs while the GUI
//      thread goes on serving the windows;
//   4. once the host's thread has finished, or kEndLimitMs after the end began (a host
//      that has not finished by then is logged and left to finish by itself), the phase
//      is Idle again, and the hold on the machine's sleep is let go (a sleep the system
//      announced waits until here), then Ended(cause): the windows go home.
// Windows learn of the session only through these signals, StartProgress and
// PhaseChanged, which one listener on their side turns into pages, the busy window and
// words (SessionScreens, beside the application object). During a teardown the phase
// is Ending and every request is refused, so a window reacting to a signal cannot
// start or end anything under the controller's feet.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>

class HostAnnouncer;
class MeetingHost;
class MeetingViewer;
class MeetingViewerHooks;
class SleepInhibitor;
class VideoFrameTarget;

class SessionController : public QObject {
    Q_OBJECT

public:
    enum class Phase { Idle, StartingHost, Hosting, Joining, Viewing, Reconnecting, Ending };
    Q_ENUM(Phase)

    enum class EndCause {
        UserClosed,      // the user, or the program on its way out, closed the session
        Sleep,           // the system is about to sleep
        StartFailed,     // the host closed while starting, or a step of its start stalled
        RelayLost,       // the relay helper died under a running share
        FileServerLost,  // the file server helper died under a running share
        HostFailed,      // the host's own server failed under a running share
        JoinCancelled,   // the join was closed before the host admitted the viewer
        JoinFailed,      // the host could not be reached or did not admit the viewer
        Locked,          // the host refused the join: the share is locked
        Full,            // the host refused the join: the share is full
        ShareEnded,      // the host ended the share being viewed
        Removed,         // the host removed this viewer
        Refused,         // the host did not take the viewer back after an outage
        Unreachable,     // the share could not be reached again after an outage
    };
    Q_ENUM(EndCause)

    // What a window may ask for; Allows tells whether the phase lets it.
    enum class Request {
        ChooseSource,  // open the source chooser to host, or to change what is hosted
        StartHost,
        ChangeSource,
        Join,
    };

    // Between the host's first report and the phase that follows it: the busy window
    // is seen, and a host that closes at once is not taken for a started one.
    static constexpr int kSettleMs = 500;
    // A start waits as long as it makes progress: it fails only when its next step
    // (MeetingHost::StartStep) has not come this long after the last one, or after the
    // start for a host that makes none. On an idle machine a start takes 2-3 s; one
    // busy with three programs per core took over 5 s, each step well within this. The
    // relay's own limit on answering the push (20 s) is shorter, so a relay that gives
    // up is told as such before the start counts as stalled.
    static constexpr int kStartStallLimitMs = 30000;
    // The steps of a start, in their order (as MeetingHost::StartStep).
    static constexpr int kStartSteps = 4;
    // The most an end waits for the host's thread: the members' goodbyes (2 s), the
    // recording's last fragment (1 s), the two helpers' end (3 s each at most, side by
    // side unless both hang) and a second to spare. A build instrumented by a sanitizer
    // stretches it as it does the start.
    static constexpr int kEndLimitMs = 10000;

    // The file of a recording started now: the folder, then the local date and time to
    // the second (2024_03_01_142500.mp4). A name already taken gives way to the next free
    // one when the recorder makes the file.
    static QString RecordingPath(const QString& folder);

    // viewerHooks: where a viewer's messages go (the title, the members, questions,
    // files, interruptions); a viewer's own end comes back here instead and becomes
    // End(cause). pictures: where a viewer's decoded pictures go, on the player's
    // thread (null: nowhere). Both must outlive the controller.
    explicit SessionController(MeetingViewerHooks* viewerHooks, VideoFrameTarget* pictures = nullptr,
                               QObject* parent = nullptr);
    // Lets go of whatever runs without signals: the windows may already be gone.
    ~SessionController() override;
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    Phase CurrentPhase() const { return phase_; }
    static const char* PhaseName(Phase phase);
    static const char* CauseName(EndCause cause);

    // Whether request may be made in the current phase; if not, *reason says why.
    bool Allows(Request request, QString* reason = nullptr) const;

    // Idle -> StartingHost: takes the host (its hooks and helper folder already set)
    // and starts its thread. Each step the host reports is StartProgress; the phase
    // becomes Hosting kSettleMs after its push connected, or the session ends with
    // StartFailed, whose text says which step failed or stalled (StalledStep). Refused
    // (false, the host deleted unstarted) in any other phase.
    bool StartHost(std::unique_ptr<MeetingHost> host, const QString& shareName, QString* reason = nullptr);
    // How long a step of the start may make no progress (kStartStallLimitMs unless set,
    // or QJ_TEST_START_STALL_MS for a test): a driver on an instrumented machine gives
    // it longer. Takes effect at the next StartHost.
    void SetHostStartLimit(int ms) { hostStartLimitMs_ = ms; }
    // The steps of the running start that are done (0 to kStartSteps), and the one a
    // failed start was waiting for.
    int StartStepsDone() const { return startStepsDone_; }
    int StalledStep() const { return stalledStep_; }
    // Held from the moment a session starts (any phase but Idle) until its teardown is
    // done; none unless set.
    void SetSleepInhibitor(std::unique_ptr<SleepInhibitor> inhibitor);

    // Idle -> Joining: makes the viewer and starts its join; returns at once, true
    // while the join is under way. The viewer's report moves the phase on: Viewing once
    // the host admitted it; a refusal, or a host that did not answer, ends the session
    // (Locked, Full or JoinFailed, Ended's text saying what the host said, if anything).
    // A join under way is cancelled by End like any other session. Refused (false,
    // *reason saying why, nothing changed) in any other phase.
    bool Join(const QString& ip, quint16 port, const QString& name, const QString& clientId,
              QString* reason = nullptr);

    // Ends whatever session runs, with the order above. A viewer that had already
    // ended by itself keeps its own cause; a join under way that the user closes is
    // JoinCancelled. In Idle nothing runs, yet the windows hear Ending and Ended, so
    // that what they hold open for a session to come (the source chooser) goes too.
    // Ignored while a teardown runs. Returns once the phase is Ending: a host's
    // teardown reports Ended from a later turn of the event loop; a viewer's (or
    // nothing's) before End returns.
    void End(EndCause cause);
    // Completes a teardown under way here and now, waiting for the host's thread within
    // what is left of kEndLimitMs: for the program's last moment, after its event loop.
    void FinishEnding();

    // The running share's lock, at the host and in its announcement at once.
    void SetLocked(bool locked);

    // The host once it runs (Hosting), the viewer once joining, admitted or reconnecting;
    // null otherwise.
    MeetingHost* Host() const;
    MeetingViewer* Viewer() const;
    // The port the running share's members join at (Hosting), or 0.
    quint16 HostPort() const { return phase_ == Phase::Hosting ? hostPort_ : 0; }
    // The join page's address a pupil's browser opens while hosting ("http://<address of
    // this PC>:<port>/", 127.0.0.1 when every network part stays on loopback), or "" when
    // not hosting or the PC has no address.
    QString JoinPageUrl() const;
    // The share's announcement while hosting, or null.
    const HostAnnouncer* Announcer() const { return announcer_.get(); }
    // The name of the share being started or hosted.
    QString ShareName() const { return shareName_; }
    // Where the last join went, and whether anything answered there.
    struct JoinTarget {
        QString ip;
        quint16 port = 0;
        bool reachedHost = false;
    };
    const JoinTarget& LastJoin() const { return lastJoin_; }
    // The cause of the last end and, for Refused, what the host said.
    EndCause LastCause() const { return lastCause_; }
    QString LastEndText() const { return lastEndText_; }

Q_SIGNALS:
    void PhaseChanged(SessionController::Phase phase);
    // A start moved on: done of kStartSteps steps are behind it.
    void StartProgress(int done);
    // While Reconnecting: how long the viewer has been without its share (the notice
    // over its last picture counts it).
    void ReconnectingFor(qint64 elapsedMs);
    // The teardown begins; see the order above.
    void Ending(SessionController::EndCause cause);
    // The teardown is done; text: the host's reason for a refusal or for a join it did
    // not admit, if it gave one.
    void Ended(SessionController::EndCause cause, const QString& text);

private:
    class ViewerRelay;

    void SetPhase(Phase phase);
    // The reports of the host with this serial number; a host let go of reports nothing.
    void OnHostStarted(std::uint64_t serial, quint16 port);
    void OnHostClosed(std::uint64_t serial);
    void OnSettled();
    void OnStartStep(std::uint64_t serial, int step);
    // The viewer ended by itself (MeetingViewer::EndedBy says why).
    void OnViewerEnded();
    // The join of the viewer with this serial number was settled; a viewer let go
    // reports nothing.
    void OnJoinAdmitted(std::uint64_t serial);
    void OnJoinRefused(std::uint64_t serial, const QString& refusal);
    // The viewer's pictures stopped or its link broke (interrupted), or came back.
    void OnViewerInterrupted(bool interrupted, qint64 elapsedMs);
    EndCause ViewerCause() const;
    // End, with what the host said of a join it did not admit.
    void EndWith(EndCause cause, QString text);
    // The host's thread may have finished: completes the end if so.
    void OnEndingHostStep();
    // Step 4 of the order; a host still running is left behind.
    void CompleteEnd();
    // Lets go of a host whose thread still runs: it frees itself once it finishes.
    static void LeaveBehind(std::unique_ptr<MeetingHost> host);

    ViewerRelay* viewerRelay_ = nullptr;  // a child of this object
    VideoFrameTarget* pictures_ = nullptr;
    std::unique_ptr<SleepInhibitor> sleepInhibitor_;
    Phase phase_ = Phase::Idle;
    std::unique_ptr<MeetingHost> host_;
    std::uint64_t hostSerial_ = 0;
    quint16 hostPort_ = 0;
    bool hostClosedWhileStarting_ = false;
    QString shareName_;
    std::unique_ptr<HostAnnouncer> announcer_;
    std::unique_ptr<MeetingViewer> viewer_;
    std::uint64_t viewerSerial_ = 0;
    QTimer settle_;
    QTimer startLimit_;
    // During a host's teardown: the host whose thread ends, the bound on waiting for it,
    // and the cause and text Ended will carry.
    std::unique_ptr<MeetingHost> endingHost_;
    QTimer endLimit_;
    bool endFromIdle_ = false;
    EndCause endingCause_ = EndCause::UserClosed;
    QString endingText_;
    qint64 endStartedMs_ = 0;
    int hostStartLimitMs_ = kStartStallLimitMs;
    int startStepsDone_ = 0;
    int stalledStep_ = -1;
    EndCause lastCause_ = EndCause::UserClosed;
    QString lastEndText_;
    JoinTarget lastJoin_;
};

// The program's one sharing session: whether it hosts, views or does neither, and
// every step between. A QObject of the GUI thread without widgets; it owns the host or
// the viewer and the share's announcement, and it alone decides what may happen in
// the phase the session is in and what ending means.
//
//   Idle --StartHost--> StartingHost --started, settled--> Hosting
//   Idle --Join-------> Joining      --admitted----------> Viewing
//   any but Idle --End(cause)--> Ending --> Idle
//
// A request the phase does not allow is refused with a reason and changes nothing.
// Every way a session ends (the user's close, the system's sleep, a host that failed
// to start or whose helper died, a viewer the host ended, removed or refused) goes
// through End, which tears down in one order:
//   1. Ending(cause): the windows close the session's dialogs (an open question first
//      writes the answers it has) and end their modal waits;
//   2. the announcement is withdrawn, so no new member is drawn to a share that goes;
//   3. the viewer, then the host: the host's thread tells its members, finishes the
//      recording and ends the helper programs before it returns;
//   4. the phase is Idle again, then Ended(cause): the windows go back home.
// Windows learn of the session only through these signals and PhaseChanged. During a
// teardown the phase is Ending and every request is refused, so a window reacting to a
// signal cannot start or end anything under the controller's feet.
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

class SessionController : public QObject {
    Q_OBJECT

public:
    enum class Phase { Idle, StartingHost, Hosting, Joining, Viewing, Ending };
    Q_ENUM(Phase)

    enum class EndCause {
        UserClosed,      // the user, or the program on its way out, closed the session
        Sleep,           // the system is about to sleep
        StartFailed,     // the host closed, or did not report its port in time, while starting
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
    // A host that has not reported its port by then did not start.
    static constexpr int kHostStartLimitMs = 5000;

    // The file of a recording started now: the folder, then the local date and time to
    // the second (2024_03_01_142500.mp4). A name already taken gives way to the next free
    // one when the recorder makes the file.
    static QString RecordingPath(const QString& folder);

    // viewerHooks: where a viewer's messages go (the title, the members, questions,
    // files, interruptions); a viewer's own end comes back here instead and becomes
    // End(cause). Both must outlive the controller.
    explicit SessionController(MeetingViewerHooks* viewerHooks, QObject* parent = nullptr);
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
    // and starts its thread. The phase becomes Hosting kSettleMs after the host reported
    // its port, or the session ends with StartFailed. Refused (false, the host deleted
    // unstarted) in any other phase.
    bool StartHost(std::unique_ptr<MeetingHost> host, const QString& shareName, QString* reason = nullptr);
    // How long a host may take to report its port (kHostStartLimitMs unless set): a
    // driver on a slow or instrumented machine gives it longer. Takes effect at the
    // next StartHost.
    void SetHostStartLimit(int ms) { hostStartLimitMs_ = ms; }

    // What a join came to.
    enum class JoinOutcome {
        Admitted,   // the phase is Viewing
        Refused,    // the phase did not allow a join; nothing changed
        Failed,     // the host refused or did not answer; the session ended (see LastCause)
        Cancelled,  // the session was ended while the join waited
    };
    // Idle -> Joining -> Viewing: makes the viewer and connects it, waiting in a local
    // event loop (MeetingViewer::Connect) while End may run. error: what the host said
    // of its refusal, if anything. reachedHost: whether anything answered at ip:port.
    JoinOutcome Join(const QString& ip, quint16 port, const QString& name, const QString& clientId,
                     QString* error, bool* reachedHost = nullptr);

    // Ends whatever session runs, with the order above. A viewer that had already
    // ended by itself keeps its own cause; a join under way that the user closes is
    // JoinCancelled. In Idle nothing runs, yet the windows hear Ending and Ended, so
    // that what they hold open for a session to come (the source chooser) goes too.
    // Ignored while a teardown runs.
    void End(EndCause cause);

    // The running share's lock, at the host and in its announcement at once.
    void SetLocked(bool locked);

    // The host once it runs (Hosting), the viewer once admitted or joining; null otherwise.
    MeetingHost* Host() const;
    MeetingViewer* Viewer() const;
    // The port the running share's members join at (Hosting), or 0.
    quint16 HostPort() const { return phase_ == Phase::Hosting ? hostPort_ : 0; }
    // The share's announcement while hosting, or null.
    const HostAnnouncer* Announcer() const { return announcer_.get(); }
    // The cause of the last end and, for Refused, what the host said.
    EndCause LastCause() const { return lastCause_; }
    QString LastEndText() const { return lastEndText_; }

Q_SIGNALS:
    void PhaseChanged(SessionController::Phase phase);
    // The teardown begins; see the order above.
    void Ending(SessionController::EndCause cause);
    // The teardown is done; text: the host's reason for a refusal, if it gave one.
    void Ended(SessionController::EndCause cause, const QString& text);

private:
    class ViewerRelay;

    void SetPhase(Phase phase);
    // The reports of the host with this serial number; a host let go of reports nothing.
    void OnHostStarted(std::uint64_t serial, quint16 port);
    void OnHostClosed(std::uint64_t serial);
    void OnSettled();
    // The viewer ended by itself (MeetingViewer::EndedBy says why).
    void OnViewerEnded();
    EndCause ViewerCause() const;

    ViewerRelay* viewerRelay_ = nullptr;  // a child of this object
    Phase phase_ = Phase::Idle;
    std::unique_ptr<MeetingHost> host_;
    std::uint64_t hostSerial_ = 0;
    quint16 hostPort_ = 0;
    bool hostClosedWhileStarting_ = false;
    QString shareName_;
    std::unique_ptr<HostAnnouncer> announcer_;
    std::unique_ptr<MeetingViewer> viewer_;
    QTimer settle_;
    QTimer startLimit_;
    int hostStartLimitMs_ = kHostStartLimitMs;
    EndCause lastCause_ = EndCause::UserClosed;
    QString lastEndText_;
};

#include "SessionController.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>

#include <utility>

#include "HostAnnouncer.h"
#include "InstrumentedSlowDown.h"
#include "JoinPageServer.h"
#include "LocalAdapter.h"
#include "MeetingHost.h"
#include "MeetingProtocol.h"
#include "MeetingViewer.h"
#include "MeetingViewerHooks.h"
#include "NetAdapterSource.h"
#include "NetPolicy.h"
#include "SleepInhibitor.h"

// Stands between the viewer and the application's hooks: everything the host sends
// passes on unchanged, but the viewer's own end comes to the controller, which alone
// decides what ending means. A QObject, so that the viewer's deferred close call dies
// with it.
class SessionController::ViewerRelay : public QObject, public MeetingViewerHooks {
public:
    ViewerRelay(SessionController* controller, MeetingViewerHooks* hooks)
        : QObject(controller), controller_(controller), hooks_(hooks) {}

    void SetShareTitle(const QString& title) override {
        if (hooks_)
            hooks_->SetShareTitle(title);
    }
    void SetUserList(std::list<MeetingUser> users) override {
        if (hooks_)
            hooks_->SetUserList(std::move(users));
    }
    void ReceiveFile(const QString& url, const QString& fileName) override {
        if (hooks_)
            hooks_->ReceiveFile(url, fileName);
    }
    bool TakeFileOffer(const QString& url, const QString& fileName, const QString& sha256) override {
        return !hooks_ || hooks_->TakeFileOffer(url, fileName, sha256);
    }
    void ShowQuestion(int type, const std::string& questionId, const QString& title) override {
        if (hooks_)
            hooks_->ShowQuestion(type, questionId, title);
    }
    void EndQuestion(const std::string& questionId) override {
        if (hooks_)
            hooks_->EndQuestion(questionId);
    }
    void SetSourceChanging(bool changing) override {
        if (hooks_)
            hooks_->SetSourceChanging(changing);
    }
    void CloseSession() override { controller_->OnViewerEnded(); }
    // The windows show the notice from the phase.
    void SetConnectionInterrupted(bool interrupted, qint64 elapsedMs) override {
        controller_->OnViewerInterrupted(interrupted, elapsedMs);
    }
    bool IsShareAnnounced(const QString& ip, quint16 port) override {
        return hooks_ && hooks_->IsShareAnnounced(ip, port);
    }

private:
    SessionController* controller_;
    MeetingViewerHooks* hooks_;
};

namespace {
// A build instrumented by a sanitizer starts its helpers and their WebRTC stacks several
// times slower; the limit stretches with it, as the WebRTC steps' own limits do.
constexpr int kStartLimitMs = SessionController::kStartStallLimitMs * qjgst::kInstrumentedSlowDown;

// The end's bound covers each step the host's thread takes at the end.
static_assert(SessionController::kEndLimitMs >=
                  MeetingHost::kEndNoticeMs + 1000 + 2 * MeetingHost::kHelperEndMs,
              "the end's bound must cover the goodbyes, the recording's close and both helpers' end");
constexpr int kEndLimitScaledMs = SessionController::kEndLimitMs * qjgst::kInstrumentedSlowDown;

qint64 MonotonicMs() {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

int StartStallLimitMs() {
    const char* text = std::getenv("QJ_TEST_START_STALL_MS");
    const int ms = text ? std::atoi(text) : 0;
    return ms > 0 ? ms : kStartLimitMs;
}
}  // namespace

SessionController::SessionController(MeetingViewerHooks* viewerHooks, VideoFrameTarget* pictures, QObject* parent)
    : QObject(parent), viewerRelay_(new ViewerRelay(this, viewerHooks)), pictures_(pictures) {
    settle_.setSingleShot(true);
    connect(&settle_, &QTimer::timeout, this, &SessionController::OnSettled);
    hostStartLimitMs_ = StartStallLimitMs();
    endLimit_.setSingleShot(true);
    connect(&endLimit_, &QTimer::timeout, this, [this] {
        if (endingHost_)
            CompleteEnd();
    });
    startLimit_.setSingleShot(true);
    connect(&startLimit_, &QTimer::timeout, this, [this] {
        if (phase_ == Phase::StartingHost && !settle_.isActive()) {
            stalledStep_ = startStepsDone_;
            qWarning() << "the host's start made no progress for" << hostStartLimitMs_ << "ms, waiting for step"
                       << stalledStep_ + 1 << "of" << kStartSteps;
            End(EndCause::StartFailed);
        }
    });
}

SessionController::~SessionController() {
    settle_.stop();
    startLimit_.stop();
    endLimit_.stop();
    announcer_.reset();
    viewer_.reset();
    host_.reset();
    if (endingHost_) {
        const qint64 left = std::max<qint64>(0, kEndLimitScaledMs - (MonotonicMs() - endStartedMs_));
        endingHost_->disconnect(this);
        if (endingHost_->wait(static_cast<unsigned long>(left)))
            endingHost_.reset();
        else
            LeaveBehind(std::move(endingHost_));
    }
}

const char* SessionController::PhaseName(Phase phase) {
    switch (phase) {
    case Phase::Idle: return "idle";
    case Phase::StartingHost: return "starting a host";
    case Phase::Hosting: return "hosting";
    case Phase::Joining: return "joining";
    case Phase::Viewing: return "viewing";
    case Phase::Reconnecting: return "reconnecting";
    case Phase::Ending: return "ending";
    }
    return "?";
}

const char* SessionController::CauseName(EndCause cause) {
    switch (cause) {
    case EndCause::UserClosed: return "closed";
    case EndCause::Sleep: return "sleep";
    case EndCause::StartFailed: return "start failed";
    case EndCause::RelayLost: return "relay lost";
    case EndCause::FileServerLost: return "file server lost";
    case EndCause::HostFailed: return "host failed";
    case EndCause::JoinCancelled: return "join cancelled";
    case EndCause::JoinFailed: return "join failed";
    case EndCause::Locked: return "locked";
    case EndCause::Full: return "full";
    case EndCause::ShareEnded: return "share ended";
    case EndCause::Removed: return "removed";
    case EndCause::Refused: return "refused";
    case EndCause::Unreachable: return "unreachable";
    }
    return "?";
}

bool SessionController::Allows(Request request, QString* reason) const {
    const auto refuse = [&](const char* why) {
        if (reason)
            *reason = QString::fromLatin1(why);
        return false;
    };
    if (phase_ == Phase::Ending)
        return refuse("a session is ending");
    switch (request) {
    case Request::ChooseSource:
        // The program hosts or views, never both.
        if (phase_ == Phase::Joining || phase_ == Phase::Viewing || phase_ == Phase::Reconnecting)
            return refuse("a share is joined or viewed");
        return true;
    case Request::StartHost:
        if (phase_ != Phase::Idle)
            return refuse(phase_ == Phase::Hosting        ? "a share is hosted already"
                          : phase_ == Phase::StartingHost ? "a share is being started"
                                                          : "a share is joined or viewed");
        return true;
    case Request::ChangeSource:
        if (phase_ != Phase::Hosting)
            return refuse("no share is hosted");
        return true;
    case Request::Join:
        if (phase_ != Phase::Idle)
            return refuse(phase_ == Phase::Hosting || phase_ == Phase::StartingHost ? "a share is hosted or being started"
                          : phase_ == Phase::Joining                                ? "a join is under way"
                                                                                    : "a share is viewed");
        return true;
    }
    return refuse("unknown request");
}

void SessionController::SetSleepInhibitor(std::unique_ptr<SleepInhibitor> inhibitor) {
    sleepInhibitor_ = std::move(inhibitor);
    if (sleepInhibitor_ && phase_ != Phase::Idle)
        sleepInhibitor_->Hold();
}

void SessionController::SetPhase(Phase phase) {
    if (phase_ == phase)
        return;
    qInfo().noquote() << "session:" << PhaseName(phase_) << "->" << PhaseName(phase);
    phase_ = phase;
    // Idle comes only after the teardown: the members were told and the recording
    // finished before the system may go to sleep.
    if (sleepInhibitor_) {
        if (phase == Phase::Idle)
            sleepInhibitor_->Release();
        else if (phase != Phase::Ending)
            sleepInhibitor_->Hold();
    }
    emit PhaseChanged(phase);
}

MeetingHost* SessionController::Host() const { return phase_ == Phase::Hosting ? host_.get() : nullptr; }

MeetingViewer* SessionController::Viewer() const {
    return phase_ == Phase::Joining || phase_ == Phase::Viewing || phase_ == Phase::Reconnecting ? viewer_.get()
                                                                                                  : nullptr;
}

// ---- hosting ----

QString SessionController::RecordingPath(const QString& folder) {
    return QDir(folder).filePath(QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_HHmmss")) +
                                 QStringLiteral(".mp4"));
}

bool SessionController::StartHost(std::unique_ptr<MeetingHost> host, const QString& shareName, QString* reason) {
    if (!host || !Allows(Request::StartHost, reason))
        return false;
    host_ = std::move(host);
    const std::uint64_t serial = ++hostSerial_;
    hostPort_ = 0;
    hostClosedWhileStarting_ = false;
    shareName_ = shareName;
    // The host reports from its own thread. Each report names the host it came from:
    // one that arrives after that host was let go finds another serial and is dropped,
    // even if a new host took the old one's address.
    connect(host_.get(), &MeetingHost::HostStarted, this,
            [this, serial](ushort port) { OnHostStarted(serial, port); }, Qt::QueuedConnection);
    connect(host_.get(), &MeetingHost::HostClosed, this, [this, serial] { OnHostClosed(serial); },
            Qt::QueuedConnection);
    connect(host_.get(), &MeetingHost::StartProgress, this, [this, serial](int step) { OnStartStep(serial, step); },
            Qt::QueuedConnection);
    startStepsDone_ = 0;
    stalledStep_ = -1;
    SetPhase(Phase::StartingHost);
    startLimit_.start(hostStartLimitMs_);
    host_->start(QThread::InheritPriority);
    return true;
}

void SessionController::OnStartStep(std::uint64_t serial, int step) {
    if (serial != hostSerial_ || phase_ != Phase::StartingHost || step < 0 || step >= kStartSteps)
        return;
    // Steps may be reported out of their order (the helpers' channels are looked at on
    // the host's turns): the furthest one counts, and each one gives the next its time.
    if (step + 1 <= startStepsDone_)
        return;
    startStepsDone_ = step + 1;
    if (!settle_.isActive())
        startLimit_.start(hostStartLimitMs_);
    emit StartProgress(startStepsDone_);
}

void SessionController::OnHostStarted(std::uint64_t serial, quint16 port) {
    if (serial != hostSerial_ || phase_ != Phase::StartingHost || settle_.isActive())
        return;
    hostPort_ = port;
    settle_.start(kSettleMs);
}

void SessionController::OnHostClosed(std::uint64_t serial) {
    if (serial != hostSerial_)
        return;
    if (phase_ == Phase::StartingHost) {
        // Settled first, as a start would be: the busy window does not flash. The step
        // it was at failed.
        hostClosedWhileStarting_ = true;
        stalledStep_ = std::min(startStepsDone_, kStartSteps - 1);
        if (!settle_.isActive())
            settle_.start(kSettleMs);
        return;
    }
    if (phase_ != Phase::Hosting || !host_)
        return;
    switch (host_->EndedBy()) {
    case MeetingHost::EndReason::kRelayLost: End(EndCause::RelayLost); break;
    case MeetingHost::EndReason::kFileServerLost: End(EndCause::FileServerLost); break;
    default: End(EndCause::HostFailed); break;
    }
}

void SessionController::OnSettled() {
    if (phase_ != Phase::StartingHost)
        return;
    startLimit_.stop();
    if (hostClosedWhileStarting_ || hostPort_ == 0) {
        End(EndCause::StartFailed);
        return;
    }
    announcer_ = std::make_unique<HostAnnouncer>();
    announcer_->Start(shareName_, hostPort_);
    SetPhase(Phase::Hosting);
}

void SessionController::SetLocked(bool locked) {
    if (MeetingHost* host = Host()) {
        if (locked)
            host->Lock();
        else
            host->Unlock();
    }
    if (announcer_)
        announcer_->SetLocked(locked);
}

// ---- viewing ----

bool SessionController::Join(const QString& ip, quint16 port, const QString& name, const QString& clientId,
                             QString* reason) {
    QString why;
    if (!Allows(Request::Join, &why)) {
        qWarning().noquote() << "join refused:" << why;
        if (reason)
            *reason = why;
        return false;
    }
    lastJoin_ = JoinTarget{ip, port, false};
    viewer_ = std::make_unique<MeetingViewer>(nullptr, viewerRelay_, pictures_);
    viewer_->SetClientId(clientId);
    const std::uint64_t serial = ++viewerSerial_;
    // The viewer reports from the event loop; the report is taken up in a turn of the
    // controller's own, so that the End it may bring never deletes the viewer under a
    // call of its own. One from a viewer let go meanwhile finds another serial.
    connect(viewer_.get(), &MeetingViewer::Admitted, this, [this, serial] { OnJoinAdmitted(serial); },
            Qt::QueuedConnection);
    connect(viewer_.get(), &MeetingViewer::JoinRefused, this,
            [this, serial](const QString& refusal) { OnJoinRefused(serial, refusal); }, Qt::QueuedConnection);
    SetPhase(Phase::Joining);
    viewer_->Join(ip, port, name);
    return true;
}

void SessionController::OnJoinAdmitted(std::uint64_t serial) {
    if (serial != viewerSerial_ || phase_ != Phase::Joining || !viewer_)
        return;
    lastJoin_.reachedHost = viewer_->ReachedHost();
    SetPhase(Phase::Viewing);
}

void SessionController::OnJoinRefused(std::uint64_t serial, const QString& refusal) {
    if (serial != viewerSerial_ || phase_ != Phase::Joining || !viewer_)
        return;
    lastJoin_.reachedHost = viewer_->ReachedHost();
    EndCause cause = EndCause::JoinFailed;
    switch (viewer_->CloseCode()) {
    case MeetingProtocol::kCloseLocked: cause = EndCause::Locked; break;
    case MeetingProtocol::kCloseFull: cause = EndCause::Full; break;
    default: break;
    }
    EndWith(cause, refusal);
}

SessionController::EndCause SessionController::ViewerCause() const {
    switch (viewer_->EndedBy()) {
    case MeetingViewer::SessionEnd::kShareEnded: return EndCause::ShareEnded;
    case MeetingViewer::SessionEnd::kRemoved: return EndCause::Removed;
    case MeetingViewer::SessionEnd::kRefused: return EndCause::Refused;
    default: return EndCause::Unreachable;
    }
}

void SessionController::OnViewerEnded() {
    // A late word from a viewer already let go changes nothing.
    if (!viewer_ || !viewer_->ConnectionLost() ||
        (phase_ != Phase::Viewing && phase_ != Phase::Joining && phase_ != Phase::Reconnecting))
        return;
    End(ViewerCause());
}

void SessionController::OnViewerInterrupted(bool interrupted, qint64 elapsedMs) {
    if (phase_ != Phase::Viewing && phase_ != Phase::Reconnecting)
        return;
    SetPhase(interrupted ? Phase::Reconnecting : Phase::Viewing);
    if (interrupted)
        emit ReconnectingFor(elapsedMs);
}

// ---- the one way to end ----

void SessionController::End(EndCause cause) { EndWith(cause, QString()); }

void SessionController::EndWith(EndCause cause, QString text) {
    if (phase_ == Phase::Ending)
        return;
    const Phase from = phase_;
    if (viewer_ && viewer_->ConnectionLost()) {
        // The session had already ended by itself; its own cause stands.
        cause = ViewerCause();
        if (!viewer_->EndText().isEmpty())
            text = viewer_->EndText();
    } else if (from == Phase::Joining && cause == EndCause::UserClosed) {
        cause = EndCause::JoinCancelled;
    } else if (from == Phase::StartingHost && cause == EndCause::UserClosed) {
        cause = EndCause::StartFailed;
    }
    // In Idle nothing runs: the phase says Ending while the windows are told, so that
    // they start nothing meanwhile, but it never left Idle for anyone watching it.
    if (from == Phase::Idle) {
        phase_ = Phase::Ending;
    } else {
        qInfo().noquote() << "session ends in phase" << PhaseName(from) << "cause:" << CauseName(cause);
        SetPhase(Phase::Ending);
    }
    lastCause_ = cause;
    lastEndText_ = text;
    settle_.stop();
    startLimit_.stop();
    emit Ending(cause);
    announcer_.reset();
    // Out of the members first, so that the phase never shows an object half torn
    // down; the viewer's deletion also ends a join that waits, which reports nothing more.
    std::unique_ptr<MeetingViewer> viewer = std::move(viewer_);
    std::unique_ptr<MeetingHost> host = std::move(host_);
    viewer.reset();
    hostPort_ = 0;
    hostClosedWhileStarting_ = false;
    endFromIdle_ = from == Phase::Idle;
    endingCause_ = cause;
    endingText_ = text;
    if (!host) {
        CompleteEnd();
        return;
    }
    // The host's thread tells the members, finishes the recording and ends the helpers
    // while this thread serves the windows; its finish (or the bound) completes the end.
    endingHost_ = std::move(host);
    endStartedMs_ = MonotonicMs();
    connect(endingHost_.get(), &QThread::finished, this, &SessionController::OnEndingHostStep,
            Qt::QueuedConnection);
    endingHost_->RequestStop();
    endLimit_.start(kEndLimitScaledMs);
    // A thread that had finished already says so no more.
    QMetaObject::invokeMethod(this, &SessionController::OnEndingHostStep, Qt::QueuedConnection);
}

void SessionController::OnEndingHostStep() {
    if (endingHost_ && endingHost_->isFinished())
        CompleteEnd();
}

void SessionController::FinishEnding() {
    if (!endingHost_)
        return;
    const qint64 left = std::max<qint64>(0, kEndLimitScaledMs - (MonotonicMs() - endStartedMs_));
    endingHost_->wait(static_cast<unsigned long>(left));
    CompleteEnd();
}

void SessionController::LeaveBehind(std::unique_ptr<MeetingHost> host) {
    MeetingHost* running = host.release();
    connect(running, &QThread::finished, running, &QObject::deleteLater);
    if (running->isFinished())
        running->deleteLater();
}

void SessionController::CompleteEnd() {
    endLimit_.stop();
    if (std::unique_ptr<MeetingHost> host = std::move(endingHost_)) {
        host->disconnect(this);
        const qint64 tookMs = MonotonicMs() - endStartedMs_;
        if (host->isFinished()) {
            qInfo().noquote() << "session: the host's teardown took" << tookMs << "ms";
            host.reset();
        } else {
            qWarning().noquote() << "session: the host's thread has not finished" << tookMs
                                 << "ms after the end began; it is left to finish by itself";
            LeaveBehind(std::move(host));
        }
    }
    if (endFromIdle_)
        phase_ = Phase::Idle;
    else
        SetPhase(Phase::Idle);
    endFromIdle_ = false;
    emit Ended(endingCause_, endingText_);
}

QString SessionController::JoinPageUrl() const {
    const quint16 port = HostPort();
    if (port == 0) return QString();
    QString address;
    if (NetPolicy::LoopbackOnly()) {
        address = QStringLiteral("127.0.0.1");
    } else {
        const QStringList addresses = HostAddresses(*NetAdapterSource::CreateSystem());
        if (!addresses.isEmpty()) address = addresses.first();
    }
    return QString::fromStdString(JoinPageServer::Url(address.toStdString(), port));
}

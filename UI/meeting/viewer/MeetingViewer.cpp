#include "MeetingViewer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QtGlobal>
#include <QTimer>
#include <QTimerEvent>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QSysInfo>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <vector>

#include "Base64.h"
#include "ChoiceQuestionData.h"
#include "FileData.h"
#include "QuestionEndData.h"
#include "JoinTimeline.h"
#include "JsonWireFormat.h"
#include "MeetingMessage.h"
#include "MeetingProtocol.h"
#include "MeetingViewerHooks.h"
#include "NetPolicy.h"
#include "PeerConnectionFactory.h"
#include "PeerConnectionWrapper.h"
#include "PeerText.h"
#include "PlayAddressData.h"
#include "SdpData.h"
#include "ShareIdentity.h"
#include "UserListData.h"

namespace {

// Far above any message of the protocol (an SDP is a few kilobytes); a host that sends
// more is cut off rather than allowed to grow the socket's buffers without end.
constexpr qint64 kMaxIncomingMessageBytes = 1 << 20;
constexpr size_t kMaxQuestionIdBytes = 64;
// A file's id goes back to the host in a refusal; a host's ids are short.
constexpr size_t kMaxFileIdBytes = 128;
// What of a host's text a log line shows: a host picks its length.
constexpr int kMaxLoggedChars = 300;
// Base64 of a share key or a proof is far shorter; a longer text is not decoded.
constexpr size_t kMaxIdentityTextBytes = 128;
// How often the session looks at its pictures and its connection.
constexpr int kWatchdogTickMs = 250;
// A prepared offer older than this is made anew for a new join.
constexpr qint64 kFreshOfferMs = 15000;

// QJ_TEST_REPLAY_AFTER_MS=N gives up a play connection without pictures after N ms
// instead of RecoveryTimings::replayAfterMs (tests).
int ReplayAfterMs(int fallback) {
    const int ms = qEnvironmentVariableIntValue("QJ_TEST_REPLAY_AFTER_MS");
    return ms > 0 ? ms : fallback;
}

// The reader gives an empty record for a missing or malformed payload; the viewer acts
// only on messages whose payload really is a record.
// A payload written as JSON null is a record nothing was put in (the wire form of an
// empty one), which only the member list takes as meaningful: nobody else is there.
enum class Payload { kRecord, kNull, kOther };

Payload PayloadKind(const std::string& text) {
    Json::Value envelope;
    if (!JsonWireFormat::Parse(text, &envelope, nullptr) || !envelope.isObject()) return Payload::kOther;
    const Json::Value& data = envelope["data"];
    if (!data.isString()) return Payload::kOther;
    Json::Value payload;
    if (!JsonWireFormat::Parse(data.asString(), &payload, nullptr)) return Payload::kOther;
    if (payload.isObject()) return Payload::kRecord;
    return payload.isNull() ? Payload::kNull : Payload::kOther;
}

}  // namespace

MeetingViewer::MeetingViewer(QObject* parent, MeetingViewerHooks* hooks, VideoFrameTarget* pictures)
    : QObject(parent), hooks_(hooks), pictures_(pictures) {
    // Nothing when the application already prepared the stack at its start.
    qjwebrtc::PeerConnectionFactory::PrepareInBackground();
    factory_.reset(qjwebrtc::PeerConnectionFactory::Create(nullptr));
    if (!factory_) qWarning() << "MeetingViewer: no WebRTC support, the share will not play";
    timings_.replayAfterMs = ReplayAfterMs(timings_.replayAfterMs);
    clock_.start();
    attemptTimer_.setSingleShot(true);
    connect(&attemptTimer_, &QTimer::timeout, this, &MeetingViewer::OnAttemptTimer);
    rejoinTimer_.setSingleShot(true);
    connect(&rejoinTimer_, &QTimer::timeout, this, &MeetingViewer::OnRejoinTimer);
    tlsWaitTimer_.setSingleShot(true);
    connect(&tlsWaitTimer_, &QTimer::timeout, this, &MeetingViewer::OnTlsWaitTimer);
    joinRetryTimer_.setSingleShot(true);
    connect(&joinRetryTimer_, &QTimer::timeout, this, [this] {
        if (phase_ == Phase::kJoining) StartAttempt(connectTimeoutMs_);
    });
    watchdog_.setInterval(kWatchdogTickMs);
    connect(&watchdog_, &QTimer::timeout, this, &MeetingViewer::OnWatchdog);
}

MeetingViewer::~MeetingViewer() {
    // A join still waiting reports nothing any more.
    joinPending_ = false;
    if (timerId_ != 0) killTimer(timerId_);
    timerId_ = 0;
    watchdog_.stop();
    rejoinTimer_.stop();
    attemptTimer_.stop();
    joinRetryTimer_.stop();
    LogUnloggedQuestions();
    // Our own teardown is no lost connection: no session close may come of it.
    DropSocket();
    // The player goes on its own thread (PeerConnectionWrapper::Dispose): nothing here
    // waits for it, and it holds its own share of the factory.
    RetirePlayer(std::move(player_));
    factory_.reset();
}

MeetingViewerHooks* MeetingViewer::Hooks() const { return hooks_; }

QString MeetingViewer::BuildUrl(const QString& ip, quint16 port, const QString& name, const QString& clientId,
                                bool secure) {
    const std::string utf8 = name.toUtf8().toStdString();
    const std::string base64 = Base64::Encode(utf8);
    QString url = QStringLiteral("%1://%2:%3%4?name=%5")
                      .arg(secure ? QStringLiteral("wss") : QStringLiteral("ws"))
                      .arg(ip)
                      .arg(port)
                      .arg(QString::fromLatin1(MeetingProtocol::kUrlPath))
                      .arg(QString::fromLatin1(base64.c_str()));
    if (MeetingProtocol::IsClientId(clientId.toStdString()))
        url += QStringLiteral("&%1=%2").arg(QString::fromLatin1(MeetingProtocol::kClientArgument), clientId);
    // The PC's name, for the teacher to tell where members sit.
    const std::string pcName = QSysInfo::machineHostName().left(64).toUtf8().toStdString();
    if (!pcName.empty())
        url += QStringLiteral("&%1=%2").arg(QString::fromLatin1(MeetingProtocol::kPcNameArgument),
                                            QString::fromLatin1(Base64::Encode(pcName).c_str()));
    return url;
}

QString MeetingViewer::RefusalText(int closeCode) {
    switch (closeCode) {
    case MeetingProtocol::kCloseLocked:
        return tr("共享已锁定");
    case MeetingProtocol::kCloseFull:
        return tr("共享人数已满");
    case MeetingProtocol::kCloseRemoved:
        return tr("你已被移出共享");
    case MeetingProtocol::kCloseNetworkBusy:
        return tr("本网络中尚未连接的加入请求过多，请稍后再试");
    default:
        return QString();
    }
}

// ---- joining ----

void MeetingViewer::Join(const QString& ip, quint16 port, const QString& name) {
    hostAddress_ = ip;
    hostPort_ = port;
    name_ = name;
    timeline_ = std::make_shared<qjwebrtc::JoinTimeline>();
    timeline_->Mark(qjwebrtc::JoinMilestone::kJoinStarted);
    DropSocket();
    if (timerId_ != 0) killTimer(timerId_);
    timerId_ = 0;
    watchdog_.stop();
    rejoinTimer_.stop();
    earlyMessages_.clear();
    closeCode_ = 0;
    reachedHost_ = false;
    admitted_ = false;
    ended_ = SessionEnd::kNone;
    endText_.clear();
    sawAnnounced_ = false;
    joinedUnannounced_ = false;
    phase_ = Phase::kJoining;
    joinPending_ = true;
    joinSettling_ = false;
    joinResult_ = false;
    pendingTitle_.reset();
    shareTitle_ = QString();
    joinClock_.start();
    joinRetryMs_ = kJoinRetryFirstMs;
    joinRetryTimer_.stop();
    shareKey_.clear();
    joinPlain_ = false;
    identityPending_ = false;
    challenge_.clear();
    if (NetPolicy::LoopbackOnly() && !NetPolicy::IsLoopbackIPv4(ip.toStdString())) {
        qWarning() << "MeetingViewer: loopback only, not joining" << ip;
        EndJoinWait();
        return;
    }

    StartAttempt(connectTimeoutMs_);
    // The offer is made while the socket connects: it is ready when the play address comes.
    PreparePlayer();
}

void MeetingViewer::EndJoinWait() {
    if (!joinPending_ || joinSettling_) return;
    joinSettling_ = true;
    // Reported from the event loop: whoever hears it may delete the viewer, which must
    // not happen under a socket's signal or inside Join.
    QMetaObject::invokeMethod(this, &MeetingViewer::SettleJoin, Qt::QueuedConnection);
}

void MeetingViewer::SettleJoin() {
    if (!joinPending_) return;
    joinPending_ = false;
    joinSettling_ = false;
    if (joinResult_ && socket_ && socket_->state() == QAbstractSocket::ConnectedState) {
        timeline_->Mark(qjwebrtc::JoinMilestone::kAdmitted);
        admitted_ = true;
        OnAdmitted();
        if (!earlyMessages_.isEmpty() || pendingTitle_) QTimer::singleShot(0, this, &MeetingViewer::FlushEarlyMessages);
        emit Admitted();
        return;
    }
    attemptActive_ = false;
    attemptTimer_.stop();
    joinRetryTimer_.stop();
    RetirePlayer(std::move(player_));
    playerClaimed_ = false;
    if (socket_) closeCode_ = socket_->closeCode();
    // A host that never answered keeps no half-open socket of ours.
    DropSocket();
    earlyMessages_.clear();
    pendingTitle_.reset();
    phase_ = Phase::kEnded;
    // The last thing done here: whoever hears it may delete the viewer.
    emit JoinRefused(RefusalText(closeCode_));
}

void MeetingViewer::StartAttempt(int connectTimeoutMs) {
    DropSocket();
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr);
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
    socket_ = socket;
    attemptActive_ = true;
    attemptConnected_ = false;
    // Once a key is pinned every join is made over TLS; before, only a host that spoke
    // no TLS to the first join is joined in plain.
    attemptSecure_ = !shareKey_.empty() || !joinPlain_;
    attemptKey_.clear();
    attemptWrongKey_ = false;
    attemptTcp_ = false;
    attemptEncrypted_ = false;
    if (attemptSecure_) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // No authority vouches for a share: its key is checked (OnSslErrors), and the
        // system's authorities are not even loaded.
        tls.setCaCertificates({});
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket->setSslConfiguration(tls);
        connect(socket, QOverload<const QList<QSslError>&>::of(&QWebSocket::sslErrors), this,
                &MeetingViewer::OnSslErrors);
    }
    // A new join's host proves the share first; what an earlier one held is dropped.
    identityPending_ = phase_ == Phase::kRejoining;
    if (identityPending_) {
        challenge_ = ShareIdentity::NewChallenge();
        earlyMessages_.clear();
    }
    // Requests that went over an earlier socket are answered there, if at all.
    playRequests_ = 0;
    connect(socket, &QWebSocket::connected, this, &MeetingViewer::OnSocketConnected);
    connect(socket, &QWebSocket::disconnected, this, &MeetingViewer::OnSocketDisconnected);
    // During the admission wait the play address and the answer to the offer are acted
    // on at once; anything else (a member list, a question) is kept for after the wait.
    connect(socket, &QWebSocket::textMessageReceived, this, &MeetingViewer::OnTextMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &MeetingViewer::OnBinaryMessage);
    attemptTimer_.start(connectTimeoutMs);
    socket->open(QUrl(BuildUrl(hostAddress_, hostPort_, name_, clientId_, attemptSecure_), QUrl::TolerantMode));
    if (attemptSecure_) {
        // Whether the peer took the TCP connection and completed the TLS handshake tells
        // an older host that speaks no TLS from one that is not there.
        if (QSslSocket* tls = socket->findChild<QSslSocket*>()) {
            connect(tls, &QSslSocket::connected, this, [this, socket] {
                if (socket != socket_.data()) return;
                attemptTcp_ = true;
                if (phase_ == Phase::kJoining && shareKey_.empty()) tlsWaitTimer_.start(kTlsAnswerMs);
            });
            connect(tls, &QSslSocket::encrypted, this, [this, socket] {
                if (socket != socket_.data()) return;
                attemptEncrypted_ = true;
                tlsWaitTimer_.stop();
            });
        }
    }
}

QAbstractSocket::SocketError MeetingViewer::SocketError() const {
    if (!socket_) return QAbstractSocket::UnknownSocketError;
    // Over TLS the WebSocket may end before it took its socket's error: the socket's own
    // tells a refused connection from a hung-up one.
    const QAbstractSocket::SocketError error = socket_->error();
    if (error != QAbstractSocket::UnknownSocketError || !attemptSecure_) return error;
    const QSslSocket* tls = socket_->findChild<QSslSocket*>();
    return tls ? tls->error() : error;
}

std::string MeetingViewer::PeerKey(QWebSocket* socket) {
    // The library's own TLS socket holds the certificate the peer proved in the handshake.
    QSslSocket* tls = socket ? socket->findChild<QSslSocket*>() : nullptr;
    if (!tls) return std::string();
    const QSslCertificate certificate = tls->peerCertificate();
    if (certificate.isNull()) return std::string();
    return ShareIdentity::KeyOfCertificate(certificate.toDer().toStdString());
}

void MeetingViewer::OnSslErrors() {
    QWebSocket* socket = qobject_cast<QWebSocket*>(sender());
    if (!socket || socket != socket_.data() || !attemptActive_) return;
    // The certificate is the share's own, signed by nobody: what counts is that the
    // peer proved the share's key. Its chain, names and dates say nothing.
    const std::string key = PeerKey(socket);
    if (key.empty()) {
        qInfo() << "MeetingViewer: the host at" << hostAddress_ << hostPort_ << "shows no share key in its TLS handshake";
        attemptWrongKey_ = !shareKey_.empty();
        return;  // not ignored: the handshake fails
    }
    if (!shareKey_.empty() && key != shareKey_) {
        qInfo() << "MeetingViewer: the host at" << hostAddress_ << hostPort_
                << "proves another key than this share's in its TLS handshake";
        attemptWrongKey_ = true;
        return;
    }
    attemptKey_ = key;
    tlsWaitTimer_.stop();
    socket->ignoreSslErrors();
}

void MeetingViewer::OnTlsWaitTimer() {
    if (!attemptActive_ || !attemptSecure_ || attemptEncrypted_ || phase_ != Phase::kJoining || !shareKey_.empty() ||
        joinPlain_) {
        return;
    }
    // The host took the connection and has not answered the TLS handshake: an older host
    // that reads it as the start of a request. The first join goes on in plain, within
    // the time it had left.
    qInfo() << "MeetingViewer: the host at" << hostAddress_ << hostPort_ << "does not answer in TLS; joining in plain";
    const int left = std::max(1, attemptTimer_.remainingTime());
    joinPlain_ = true;
    DropSocket();
    StartAttempt(left);
}

void MeetingViewer::OnSocketConnected() {
    if (sender() != socket_.data() || !attemptActive_) return;
    if (attemptSecure_) {
        // The handshake's key once more, now that the channel is up: nothing goes out on
        // a channel whose peer did not prove the share's key.
        const std::string key = PeerKey(socket_.data());
        if (key.empty() || key != attemptKey_ || (!shareKey_.empty() && key != shareKey_)) {
            qInfo() << "MeetingViewer: the TLS peer at" << hostAddress_ << hostPort_ << "did not prove the share's key";
            attemptWrongKey_ = !shareKey_.empty();
            FinishAttempt(false);
            return;
        }
    }
    if (timeline_) timeline_->Mark(qjwebrtc::JoinMilestone::kSocketConnected);
    attemptConnected_ = true;
    reachedHost_ = true;
    // The host answers only viewers it admitted: the play address is asked for at
    // once, and the picture is on its way while the admission settles.
    RequestPlayAddress();
    // Admitted or not is settled within the next second; the connect limit is over. A
    // new join counts only with the host's proof, which comes with its play address.
    attemptTimer_.start(identityPending_ ? std::max(settleMs_, timings_.playAnswerWaitMs) : settleMs_);
}

void MeetingViewer::OnAttemptTimer() {
    if (!attemptActive_) return;
    if (!attemptConnected_)
        qWarning() << "MeetingViewer: no answer from" << hostAddress_ << hostPort_ << "within"
                   << attemptTimer_.interval() << "ms";
    // A host that said nothing at all is no host that spoke no TLS: no plain join follows.
    attemptTcp_ = false;
    if (attemptConnected_ && identityPending_) {
        qInfo() << "MeetingViewer: the host at" << hostAddress_ << hostPort_ << "did not answer the new join's play"
                << "request within" << attemptTimer_.interval() << "ms";
        FinishAttempt(false);
        return;
    }
    FinishAttempt(attemptConnected_);
}

void MeetingViewer::FinishAttempt(bool admitted) {
    attemptActive_ = false;
    attemptTimer_.stop();
    tlsWaitTimer_.stop();
    if (phase_ == Phase::kJoining && !admitted && attemptSecure_ && shareKey_.empty() && !joinPlain_ && socket_ &&
        attemptTcp_ && !attemptEncrypted_) {
        // The host took the connection but spoke no TLS: an older host. The first join
        // is made in plain (it pins nothing, so nothing is joined again by itself).
        qInfo() << "MeetingViewer: the host at" << hostAddress_ << hostPort_ << "speaks no TLS"
                << socket_->errorString() << "; joining in plain";
        joinPlain_ = true;
        DropSocket();
        StartAttempt(connectTimeoutMs_);
        return;
    }
    // A peer that answered the TLS handshake with something else is no host of a share
    // that pinned its key either.
    const bool spokeNoTls = attemptTcp_ && !attemptEncrypted_ && socket_ &&
                            SocketError() == QAbstractSocket::SslHandshakeFailedError;
    if (phase_ == Phase::kRejoining && (attemptWrongKey_ || spokeNoTls)) {
        // Whatever answers at the address now is not the share this session pinned.
        qInfo() << "MeetingViewer: the host now at" << hostAddress_ << hostPort_
                << "cannot prove it is this share; the share has ended";
        return EndSession(SessionEnd::kShareEnded);
    }
    if (phase_ == Phase::kJoining) {
        if (!admitted && RetryJoin()) return;
        joinResult_ = admitted;
        EndJoinWait();
        return;
    }
    if (phase_ != Phase::kRejoining) return;
    if (admitted && socket_ && socket_->state() == QAbstractSocket::ConnectedState) {
        ++rejoins_;
        qInfo() << "MeetingViewer: joined the share again";
        phase_ = Phase::kPlaying;
        refusedSinceMs_ = -1;
        // The new play gets its time before another is asked for.
        earliestReplayMs_ = NowMs() + timings_.replayAgainMs;
        if (timerId_ == 0) timerId_ = startTimer(kUserListPeriodMs, Qt::CoarseTimer);
        return;
    }
    AttemptFailure failure = AttemptFailure::kUnreached;
    int code = 0;
    if (socket_) {
        if (attemptConnected_) {
            failure = AttemptFailure::kAnswered;
            code = socket_->closeCode();
        } else if (SocketError() == QAbstractSocket::ConnectionRefusedError) {
            failure = AttemptFailure::kRefusedByAddress;
        }
    }
    DropSocket();
    OnRejoinFailed(failure, code);
}

bool MeetingViewer::RetryJoin() {
    if (!socket_) return false;
    const int code = socket_->closeCode();
    // Closed after the connection was taken and before its handshake was answered: an
    // older host whose network's joiners crowded it hangs up without a word.
    const bool hungUp = !attemptConnected_ && SocketError() == QAbstractSocket::RemoteHostClosedError;
    const bool forNow = code == MeetingProtocol::kCloseNetworkBusy || code == MeetingProtocol::kCloseFull ||
                        code == MeetingProtocol::kClosePolicy;
    if ((!attemptConnected_ || !forNow) && !hungUp) return false;
    if (joinClock_.elapsed() + joinRetryMs_ >= joinPatienceMs_) return false;
    closeCode_ = code;
    reachedHost_ = true;
    qInfo() << "MeetingViewer: the host refused the join for now, code" << code << "; trying again in" << joinRetryMs_
            << "ms";
    DropSocket();
    joinRetryTimer_.start(joinRetryMs_);
    joinRetryMs_ = std::min(2 * joinRetryMs_, kJoinRetryMaxMs);
    return true;
}

void MeetingViewer::DropSocket() {
    if (!socket_) return;
    QWebSocket* socket = socket_.data();
    socket_.clear();
    socket->disconnect(this);
    // Nothing more goes out on it, and one stuck in TCP's back-off is not waited for.
    socket->abort();
    // It may be the sender of the signal being handled.
    socket->deleteLater();
}

void MeetingViewer::OnAdmitted() {
    phase_ = Phase::kPlaying;
    // The play address was asked for when the socket connected.
    if (timerId_ == 0) timerId_ = startTimer(kUserListPeriodMs, Qt::CoarseTimer);
    lastPictureMs_ = NowMs();
    watchdog_.start();
}

void MeetingViewer::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_ || timerId_ == 0) return;
    if (socket_) Send(MeetingMessage(MeetingProtocol::kUserList));
}

// ---- keeping the session alive ----

void MeetingViewer::OnWatchdog() {
    if (phase_ == Phase::kEnded || phase_ == Phase::kJoining) return;
    const qint64 now = NowMs();
    if (player_) {
        if (watchedGeneration_ != playerGeneration_) {
            watchedGeneration_ = playerGeneration_;
            watchedPictures_ = 0;
        }
        const uint64_t pictures = player_->Pictures();
        if (pictures != watchedPictures_) {
            watchedPictures_ = pictures;
            lastPictureMs_ = now;
            sawPicture_ = true;
            // Pictures came back by themselves: a play asked for meanwhile is not needed.
            if (phase_ == Phase::kReplaying) phase_ = Phase::kPlaying;
            if (interrupted_ && phase_ == Phase::kPlaying) ClearInterrupted();
        }
    }
    if (phase_ == Phase::kRejoining) return;
    // Only an announcement seen while the link worked tells of the share later on.
    if (!sawAnnounced_ && phase_ == Phase::kPlaying && !interrupted_) sawAnnounced_ = IsAnnounced();
    // No pictures, and the announcement seen during the play is withdrawn: its host may
    // have ended the share with a word that never came (the close frame and the reset
    // both lost). A new join tells at once, where the silent play would be waited out
    // for half a minute first: refused, the share has ended; taken, the share is still
    // there and plays again. Once per interruption, so a share that is there but not
    // announced is not joined again and again.
    if (sawAnnounced_ && !joinedUnannounced_ && now - lastPictureMs_ > timings_.stallMs && !IsAnnounced()) {
        joinedUnannounced_ = true;
        qInfo() << "MeetingViewer: no pictures for" << now - lastPictureMs_
                << "ms and the share is no longer announced; joining again";
        BeginRejoin();
        return;
    }
    if (phase_ == Phase::kReplaying) {
        if (now - replayAskedMs_ >= timings_.playAnswerWaitMs) {
            qInfo() << "MeetingViewer: the host did not answer the new play within" << timings_.playAnswerWaitMs
                    << "ms; joining again";
            BeginRejoin();
        }
        return;
    }
    const qint64 silentMs = now - lastPictureMs_;
    const int state = player_ && playerClaimed_ ? player_->ConnectionState() : 0;
    const bool failed = state == PeerConnectionWrapper::kStateFailed || state == PeerConnectionWrapper::kStateClosed;
    // Before the first picture the loading notice stands; an interruption is about
    // pictures that stopped.
    if (!interrupted_ && (sawPicture_ || failed) && silentMs > timings_.stallMs) {
        qInfo() << "MeetingViewer: no pictures for" << silentMs << "ms" << (failed ? "(the connection failed)" : "");
        MarkInterrupted(lastPictureMs_);
    }
    if (now < earliestReplayMs_) return;
    if (silentMs >= timings_.replayAfterMs || (failed && silentMs >= timings_.stallMs)) Replay();
}

void MeetingViewer::MarkInterrupted(qint64 sinceMs) {
    if (interrupted_) return;
    interrupted_ = true;
    if (MeetingViewerHooks* hooks = Hooks()) hooks->SetConnectionInterrupted(true, NowMs() - sinceMs);
}

void MeetingViewer::ClearInterrupted() {
    if (!interrupted_) return;
    interrupted_ = false;
    joinedUnannounced_ = false;
    rejoinStartedMs_ = -1;
    refusedSinceMs_ = -1;
    qInfo() << "MeetingViewer: pictures again";
    if (MeetingViewerHooks* hooks = Hooks()) hooks->SetConnectionInterrupted(false, 0);
}

void MeetingViewer::Replay() {
    const qint64 now = NowMs();
    ++replays_;
    earliestReplayMs_ = now + timings_.replayAgainMs;
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
        BeginRejoin();
        return;
    }
    qInfo() << "MeetingViewer: no pictures for" << now - lastPictureMs_ << "ms; asking for a new play";
    // The old player plays on until the answer comes: it may still recover meanwhile.
    phase_ = Phase::kReplaying;
    replayAskedMs_ = now;
    RequestPlayAddress();
}

void MeetingViewer::BeginRejoin() {
    const qint64 now = NowMs();
    if (shareKey_.empty()) {
        // Nothing would tell the share from whatever else answers at its address.
        qInfo() << "MeetingViewer: the connection to" << hostAddress_ << hostPort_
                << "is lost and its host named no share key; not joining again";
        return EndSession(SessionEnd::kShareEnded);
    }
    DropSocket();
    if (timerId_ != 0) killTimer(timerId_);
    timerId_ = 0;
    phase_ = Phase::kRejoining;
    if (rejoinStartedMs_ < 0) rejoinStartedMs_ = now;
    MarkInterrupted(sawPicture_ ? lastPictureMs_ : now);
    // The host lets the old membership go, and its play connection with it: a new one
    // is prepared for the next join, which only claims it once admitted.
    if (player_ && playerClaimed_) PreparePlayer();
    ScheduleRejoin();
}

void MeetingViewer::ScheduleRejoin() {
    const qint64 now = NowMs();
    const qint64 wait = lastAttemptMs_ < 0 ? 0 : lastAttemptMs_ + timings_.rejoinAttemptMs - now;
    rejoinTimer_.start(int(qBound<qint64>(0, wait, timings_.rejoinAttemptMs)));
}

void MeetingViewer::OnRejoinTimer() {
    if (phase_ != Phase::kRejoining) return;
    lastAttemptMs_ = NowMs();
    // An offer made long ago may name addresses the PC no longer has (a link that came
    // back with a new one): a new join takes a fresh one.
    if (!player_ || playerClaimed_ || lastAttemptMs_ - playerPreparedMs_ > kFreshOfferMs) PreparePlayer();
    StartAttempt(timings_.rejoinAttemptMs);
}

void MeetingViewer::OnRejoinFailed(AttemptFailure failure, int closeCode) {
    const qint64 now = NowMs();
    if (failure == AttemptFailure::kAnswered) {
        closeCode_ = closeCode;
        if (closeCode == MeetingProtocol::kCloseRemoved) return EndSession(SessionEnd::kRemoved);
        if (closeCode == MeetingProtocol::kCloseEnded) return EndSession(SessionEnd::kShareEnded);
        if (closeCode == MeetingProtocol::kCloseLocked || closeCode == MeetingProtocol::kCloseNameMissing)
            return EndSession(SessionEnd::kRefused, RefusalText(closeCode));
    }
    if (failure == AttemptFailure::kRefusedByAddress) {
        // The host's own address answered, so the link works again, and nothing listens
        // on the share's port: with the announcement the share had gone too, its host
        // ended it (an outage hides an announcement, but refuses nothing). Its close
        // frame never came: it waited behind what the outage kept back.
        if (sawAnnounced_ && !IsAnnounced()) {
            qInfo() << "MeetingViewer: the share at" << hostAddress_ << hostPort_
                    << "refuses and is no longer announced: it has ended";
            return EndSession(SessionEnd::kShareEnded);
        }
        // Still announced (its withdrawal was lost with the link, and the LAN's cache
        // keeps it for a while) or never seen announced (joined across a router): the
        // host is there and refuses the share's port for as long as a share never does,
        // so the share has ended, and it is told so like every other end of it.
        if (refusedSinceMs_ < 0) refusedSinceMs_ = now;
        if (now - refusedSinceMs_ >= timings_.goneAfterRefusedMs) {
            qInfo() << "MeetingViewer: nothing listens at" << hostAddress_ << hostPort_ << "any more: the share has ended";
            return EndSession(SessionEnd::kShareEnded);
        }
    } else {
        refusedSinceMs_ = -1;
    }
    const qint64 tryingMs = now - rejoinStartedMs_;
    if (failure == AttemptFailure::kAnswered && tryingMs >= timings_.refusedPatienceMs) {
        qInfo() << "MeetingViewer: the host does not take the viewer back, code" << closeCode;
        return EndSession(SessionEnd::kRefused, RefusalText(closeCode));
    }
    if (failure == AttemptFailure::kUnreached && tryingMs >= timings_.unreachedPatienceMs) {
        if (!IsAnnounced()) {
            qInfo() << "MeetingViewer: the share has not answered for" << tryingMs << "ms and is not announced";
            return EndSession(SessionEnd::kUnreachable);
        }
    }
    ScheduleRejoin();
}

bool MeetingViewer::IsAnnounced() {
    MeetingViewerHooks* hooks = Hooks();
    return hooks && hooks->IsShareAnnounced(hostAddress_, hostPort_);
}

void MeetingViewer::EndSession(SessionEnd why, const QString& text) {
    if (ended_ != SessionEnd::kNone) return;
    ended_ = why;
    endText_ = text;
    phase_ = Phase::kEnded;
    // What a host that did not prove the share sent goes with it.
    earlyMessages_.clear();
    identityPending_ = false;
    attemptActive_ = false;
    attemptTimer_.stop();
    rejoinTimer_.stop();
    watchdog_.stop();
    if (timerId_ != 0) killTimer(timerId_);
    timerId_ = 0;
    DropSocket();
    MeetingViewerHooks* hooks = Hooks();
    if (!hooks) return;
    QObject* context = dynamic_cast<QObject*>(hooks);
    if (!context) context = QCoreApplication::instance();
    QTimer::singleShot(0, context, [hooks] { hooks->CloseSession(); });
}

void MeetingViewer::OnSocketDisconnected() {
    if (sender() != socket_.data()) return;
    if (attemptActive_) {
        if (attemptSecure_) {
            // Over TLS the socket tells why it failed (refused, hung up, no TLS) only
            // after it reported its end.
            QPointer<QWebSocket> socket = socket_;
            QTimer::singleShot(0, this, [this, socket] {
                if (socket && socket == socket_ && attemptActive_) FinishAttempt(false);
            });
            return;
        }
        FinishAttempt(false);
        return;
    }
    // The join was settled and its outcome not yet reported: the report finds the
    // socket gone and tells of the host's close.
    if (joinPending_) return;
    closeCode_ = socket_->closeCode();
    qInfo() << "MeetingViewer: connection to the host ended, code" << closeCode_ << socket_->closeReason()
            << "socket error" << socket_->error() << socket_->errorString();
    if (closeCode_ == MeetingProtocol::kCloseRemoved) return EndSession(SessionEnd::kRemoved);
    if (closeCode_ == MeetingProtocol::kCloseEnded) return EndSession(SessionEnd::kShareEnded);
    // Cut off for sending too much: nothing to be had from that host.
    if (closeCode_ == MeetingProtocol::kCloseTooBig) return EndSession(SessionEnd::kUnreachable);
    BeginRejoin();
}

void MeetingViewer::FlushEarlyMessages() {
    if (pendingTitle_) {
        const QString title = *pendingTitle_;
        pendingTitle_.reset();
        if (auto* hooks = Hooks()) hooks->SetShareTitle(title);
    }
    const QStringList messages = std::move(earlyMessages_);
    earlyMessages_.clear();
    for (const QString& text : messages) OnTextMessage(text);
}

void MeetingViewer::OnTextMessage(const QString& text) {
    const std::string utf8 = text.toUtf8().toStdString();
    const MeetingMessage message = MeetingMessage::Parse(utf8);
    if (!admitted_ && message.GetType() != MeetingProtocol::kPlayAddress && message.GetType() != MeetingProtocol::kSdp) {
        // The join still waits: the application hears of it once the join has settled.
        if (earlyMessages_.size() < kMaxEarlyMessages) earlyMessages_.append(text);
        return;
    }
    if (identityPending_ && message.GetType() != MeetingProtocol::kPlayAddress) {
        // A new join's host that has not proven the share yet: kept until it has.
        if (earlyMessages_.size() < kMaxEarlyMessages) earlyMessages_.append(text);
        return;
    }
    const std::shared_ptr<IData> data = message.GetData();
    if (!data) return;
    const Payload kind = PayloadKind(utf8);
    if (kind == Payload::kNull && message.GetType() == MeetingProtocol::kUserList) {
        if (auto* hooks = Hooks()) hooks->SetUserList({});
        return;
    }
    if (kind != Payload::kRecord) return;
    switch (message.GetType()) {
        case MeetingProtocol::kPlayAddress: {
            auto address = std::dynamic_pointer_cast<PlayAddressData>(data);
            if (!address) return;
            // The host sends the play address only to answer the viewer's request; one
            // that was not asked for starts nothing (a new player costs threads and
            // descriptors, and a host could send them without end).
            if (playRequests_ == 0) {
                if (ignoredPlayAddresses_++ == 0) qWarning() << "MeetingViewer: a play address nobody asked for, ignored";
                return;
            }
            playRequests_ = 0;
            if (!NamesShareKey(*address)) {
                // Once a key is pinned (or the TLS peer proved one), every answer names it.
                qInfo() << "MeetingViewer: the host at" << hostAddress_ << hostPort_
                        << "answers without the share's key; it cannot be verified";
                if (phase_ == Phase::kJoining && attemptActive_) return FinishAttempt(false);
                return EndSession(SessionEnd::kShareEnded);
            }
            if (identityPending_) {
                // Another share may have taken the address since: its host started anew,
                // or another PC took the address, maybe with the same title and the key.
                if (!ProvesShareIdentity(*address)) {
                    qInfo() << "MeetingViewer: the host now at" << hostAddress_ << hostPort_
                            << "does not prove it is this share; the share has ended";
                    return EndSession(SessionEnd::kShareEnded);
                }
                identityPending_ = false;
                if (!earlyMessages_.isEmpty()) QTimer::singleShot(0, this, &MeetingViewer::FlushEarlyMessages);
            }
            const QString title = PeerText::Bounded(QString::fromStdString(address->title), PeerText::kMaxNameChars);
            if (shareTitle_.isNull()) shareTitle_ = title;
            if (timeline_) timeline_->Mark(qjwebrtc::JoinMilestone::kPlayAddress);
            // The player prepared for a join plays it; a new play asked for over the live
            // socket gets a new player, unless pictures came back by themselves meanwhile.
            if ((player_ && !playerClaimed_) || phase_ == Phase::kReplaying) StartPlayback();
            if (phase_ == Phase::kReplaying) phase_ = Phase::kPlaying;
            if (!admitted_)
                pendingTitle_ = title;
            else if (auto* hooks = Hooks())
                hooks->SetShareTitle(title);
            // The host answers only a viewer it admitted: the join need not wait longer.
            if (attemptActive_ && attemptConnected_) FinishAttempt(true);
            return;
        }
        case MeetingProtocol::kUserList: {
            auto list = std::dynamic_pointer_cast<UserListData>(data);
            if (!list || list->list.size() != list->mobile.size()) return;
            std::list<MeetingUser> users;
            auto mobile = list->mobile.begin();
            // A host that marks nobody (or does not know marks) sends none.
            const bool marked = list->cutOff.size() == list->list.size();
            auto cutOff = list->cutOff.begin();
            for (const std::string& name : list->list) {
                MeetingUser user;
                user.name = PeerText::Bounded(QString::fromStdString(name), PeerText::kMaxNameChars).toStdString();
                user.id = 0;
                user.mobile = *mobile++;
                user.cutOff = marked && *cutOff++;
                users.push_back(std::move(user));
            }
            if (auto* hooks = Hooks()) hooks->SetUserList(std::move(users));
            return;
        }
        case MeetingProtocol::kFile: {
            auto file = std::dynamic_pointer_cast<FileData>(data);
            if (!file) return;
            qDebug() << "file offered:" << QString::fromStdString(file->id).left(kMaxLoggedChars)
                     << QString::fromStdString(file->name).left(kMaxLoggedChars);
            // The file is fetched over plain HTTP from the host's address, which another
            // machine may hold; its digest comes over this channel. A share whose key is
            // pinned runs a host that always names one: an offer without it is turned down.
            if (!shareKey_.empty() && file->sha256.empty()) {
                qWarning() << "file offer without a digest turned down";
                if (file->id.size() <= kMaxFileIdBytes)
                    Send(MeetingMessage::BuildFileRefusal(file->id, FileRefusalData::kUnverified));
                return;
            }
            // Handed on whole: the name is fitted where it is saved, its extension kept
            // (FileDownloader::SafeFileName); a cut here would lose the extension.
            BuildDownloadUrl(static_cast<quint16>(file->port), file->id, QString::fromStdString(file->name),
                             QString::fromStdString(file->sha256));
            return;
        }
        case MeetingProtocol::kChoiceQuestion: {
            auto question = std::dynamic_pointer_cast<ChoiceQuestionData>(data);
            // The id only travels back with the answer; a host's ids are short decimal texts.
            if (!question || question->id.size() > kMaxQuestionIdBytes) return;
            LogQuestion(text);
            const int type = question->type;
            const std::string id = question->id;
            const QString title =
                PeerText::Bounded(QString::fromStdString(question->title), PeerText::kMaxQuestionChars);
            MeetingViewerHooks* hooks = Hooks();
            if (hooks)
                QTimer::singleShot(0, this, [hooks, type, id, title] { hooks->ShowQuestion(type, id, title); });
            return;
        }
        case MeetingProtocol::kQuestionEnd: {
            auto end = std::dynamic_pointer_cast<QuestionEndData>(data);
            if (!end || end->id.empty() || end->id.size() > kMaxQuestionIdBytes) return;
            const std::string id = end->id;
            MeetingViewerHooks* hooks = Hooks();
            if (hooks)
                QTimer::singleShot(0, this, [hooks, id] { hooks->EndQuestion(id); });
            return;
        }
        case MeetingProtocol::kSourceChange: {
            auto change = std::dynamic_pointer_cast<SourceChangeData>(data);
            if (!change) return;
            if (auto* hooks = Hooks()) hooks->SetSourceChanging(change->changing);
            return;
        }
        case MeetingProtocol::kSdp: {
            auto sdp = std::dynamic_pointer_cast<SdpData>(data);
            // Only a player whose offer went out takes an answer, and only one.
            if (!sdp || !player_ || !playerClaimed_ || !awaitingAnswer_) return;
            awaitingAnswer_ = false;
            if (timeline_) timeline_->Mark(qjwebrtc::JoinMilestone::kAnswerReceived);
            player_->SetRemoteSdp(QString::fromStdString(sdp->type), QString::fromStdString(sdp->sdp));
            return;
        }
        default:
            return;
    }
}

void MeetingViewer::LogQuestion(const QString& text) {
    if (!questionLogWindow_.isValid() || questionLogWindow_.elapsed() >= kQuestionLogWindowMs) {
        LogUnloggedQuestions();
        questionLogWindow_.start();
        questionsLogged_ = 0;
    }
    if (questionsLogged_ < kQuestionsLoggedPerWindow) {
        ++questionsLogged_;
        qDebug() << "question:" << text;
    } else {
        ++questionsUnlogged_;
    }
}

void MeetingViewer::LogUnloggedQuestions() {
    if (questionsUnlogged_ == 0) return;
    qDebug() << "question:" << questionsUnlogged_ << "more not logged";
    questionsUnlogged_ = 0;
}

void MeetingViewer::StartPlayback() {
    // The player prepared during the join plays the first play address; a later one
    // gets a new player (the old one is freed) and a new offer.
    if (!player_ || playerClaimed_) PreparePlayer();
    if (!player_) return;
    playerClaimed_ = true;
    awaitingAnswer_ = false;
    if (!preparedOffer_.isEmpty()) {
        const QString offer = std::move(preparedOffer_);
        preparedOffer_.clear();
        SendOffer(offer);
    }
}

void MeetingViewer::PreparePlayer() {
    if (!factory_) {
        qWarning() << "MeetingViewer: cannot play without WebRTC support";
        return;
    }
    std::shared_ptr<PeerConnectionWrapper> player = PeerConnectionWrapper::Create(factory_, pictures_, hostAddress_);
    // An offer of the previous player that is still on its way carries an older
    // generation and is dropped.
    RetirePlayer(std::move(player_));
    player_ = player;
    playerClaimed_ = false;
    awaitingAnswer_ = false;
    preparedOffer_.clear();
    const uint64_t generation = ++playerGeneration_;
    playerPreparedMs_ = NowMs();
    connect(player.get(), &PeerConnectionWrapper::IceGatheringComplete, this, [this, generation](const QString& sdp) {
        if (generation != playerGeneration_) return;
        if (playerClaimed_)
            SendOffer(sdp);
        else
            preparedOffer_ = sdp;
    });
    if (timeline_) player->SetJoinTimeline(timeline_);
    player->AddVideoTransceiver(nullptr, true);
    player->AddAudioTransceiver(false, true);
    player->CreateOffer();
}

void MeetingViewer::RetirePlayer(std::shared_ptr<PeerConnectionWrapper> player) {
    if (!player) return;
    // Its last owner's release hands it to its own thread, which frees it there; nothing
    // of the session waits for it or hears from it again.
    player->disconnect(this);
}

void MeetingViewer::SendOffer(const QString& localSdp) {
    if (!socket_) return;
    if (timeline_) timeline_->Mark(qjwebrtc::JoinMilestone::kOfferSent);
    awaitingAnswer_ = true;
    Send(MeetingMessage::BuildSdp("offer", localSdp.toUtf8().constData()));
}

void MeetingViewer::RequestPlayAddress() {
    ++playRequests_;
    if (identityPending_)
        Send(MeetingMessage::BuildPlayRequest(Base64::Encode(challenge_)));
    else
        Send(MeetingMessage(MeetingProtocol::kPlayAddress));
}

bool MeetingViewer::ProvesShareIdentity(const PlayAddressData& address) const {
    std::string key, proof;
    return !shareKey_.empty() && address.key.size() <= kMaxIdentityTextBytes &&
           address.proof.size() <= kMaxIdentityTextBytes && Base64::DecodeStrict(address.key, &key) &&
           key == shareKey_ && Base64::DecodeStrict(address.proof, &proof) &&
           ShareIdentity::Verify(shareKey_, challenge_, proof);
}

bool MeetingViewer::NamesShareKey(const PlayAddressData& address) {
    // A plain first join (an older host) pins nothing and checks nothing.
    const std::string& expected = !shareKey_.empty() ? shareKey_ : attemptKey_;
    if (expected.empty()) return !attemptSecure_;
    // A first join whose host names no key in its answer pins none either (it is not
    // joined again by itself); one that names another key than its TLS proved is refused.
    if (shareKey_.empty() && address.key.empty()) return true;
    std::string key;
    if (address.key.size() > kMaxIdentityTextBytes || !Base64::DecodeStrict(address.key, &key) || key != expected)
        return false;
    // The first join pins the key its TLS peer proved and its answer named.
    if (shareKey_.empty()) shareKey_ = key;
    return true;
}

void MeetingViewer::SendAnswer(int type, const std::string& questionId, const std::string& answer) {
    qDebug() << "QuestionType:" << type << " Answer:" << QString::fromStdString(answer);
    if (!socket_) return;
    Send(MeetingMessage::BuildChoiceQuestion(questionId.c_str(), answer.c_str(), type));
}

void MeetingViewer::ReportFileUnverified(const QString& url) {
    // The id is the last part of a url this viewer made (BuildDownloadUrl).
    static const QString kPath = QStringLiteral("/download/");
    const int at = url.lastIndexOf(kPath);
    if (at < 0) return;
    const std::string fileId = QUrl::fromPercentEncoding(url.mid(at + kPath.size()).toLatin1()).toStdString();
    if (fileId.empty() || fileId.size() > kMaxFileIdBytes) return;
    Send(MeetingMessage::BuildFileRefusal(fileId, FileRefusalData::kUnverified));
}

void MeetingViewer::BuildDownloadUrl(quint16 port, const std::string& fileId, const QString& fileName,
                                     const QString& sha256) {
    // The id is the host's word but the address is ours: escaping keeps it a path
    // segment, so no id can send the download anywhere but to the joined host.
    const QString url = QStringLiteral("http://%1:%2/download/%3")
                            .arg(hostAddress_)
                            .arg(port)
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(fileId))));
    MeetingViewerHooks* hooks = Hooks();
    if (!hooks) return;
    QTimer::singleShot(0, this, [this, hooks, url, fileId, fileName, sha256] {
        // An offer the receiver cannot take is turned down at once, so the host can say so.
        if (!hooks->TakeFileOffer(url, fileName, sha256) && fileId.size() <= kMaxFileIdBytes)
            Send(MeetingMessage::BuildFileRefusal(fileId, FileRefusalData::kQueueFull));
    });
}

void MeetingViewer::Send(const MeetingMessage& message) {
    // A socket still connecting for a new join takes nothing yet; what matters is asked
    // for again once it is up.
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return;
    socket_->sendTextMessage(QString::fromStdString(MeetingMessage::Write(message)));
}

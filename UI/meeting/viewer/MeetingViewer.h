// The viewer side of a share session, on the GUI thread: joins a host over a
// WebSocket, asks for the play address, plays the host's stream through one
// PeerConnectionWrapper whose offer and answer travel over the same socket, asks for
// the member list every 5000 ms and hands what the host sends to the application
// (MeetingViewerHooks).
//
// Once admitted the session keeps itself alive. A short outage is left to the media
// path (the relay keeps sending to the same address and the player asks for a key
// frame), so the session only shows that it is interrupted. Pictures that stop for
// longer than the relay keeps a silent viewer, or a connection that failed, get a new
// play over the same socket; a socket that is gone, or does not answer that play,
// gets a new join of the same share, tried again and again while the share may still
// be there. Only the host's word ends the session (it ended the share or removed the
// viewer, or refuses it back), or a share that is no longer there: then the
// application is asked to close it. The host's word may be lost (a close frame that
// waited behind a retransmission an outage kept back, then a torn-down connection):
// a share the LAN announced while it played, whose host's address now refuses the
// join and whose announcement is withdrawn, was ended by its host. A withdrawal seen
// while no pictures come is tried with a new join at once, not after the silent play.
//
// A new join goes only to the same share. Whatever answers at the share's address may
// be another host (the share was started anew, or another PC took the address, with the
// same title if it likes, and with the share's public key if it was a member), or a
// member of the share that passes everything on between the viewer and the host. So the
// viewer speaks TLS to the host, whose certificate carries the share's key
// (ShareIdentity), and pins that key at the first join (trust on first use): every new
// join is made over TLS only, and goes on only when the peer proved the pinned key in
// the handshake; the play address must name the same key and sign the join's fresh
// challenge with it. Nobody between can then read or change what the session says,
// the media's DTLS fingerprints included. A peer with another key, or an answer without
// the key, ends the session as a share that has ended; until a new join is proven
// nothing the host sends is acted on (files, questions, its title). A first join whose
// host speaks no TLS (an older host) is made in plain, pins nothing and is not joined
// again by itself: nothing would tell the share from whatever answers there later.
#pragma once

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OutageTimings.h"

class QWebSocket;
class QTimerEvent;
class MeetingMessage;
class MeetingViewerHooks;
class PlayAddressData;
class PeerConnectionWrapper;
class VideoFrameTarget;
namespace qjwebrtc {
class JoinTimeline;
class PeerConnectionFactory;
}

class MeetingViewer : public QObject {
    Q_OBJECT

public:
    // Longest wait of a join for a host that neither accepts nor refuses.
    static constexpr int kDefaultConnectTimeoutMs = 10000;
    // A join is settled at the latest this long after the socket connected (the host
    // settles the admission in that time and may still close with a refusal code);
    // sooner once the host answered the play-address request, which it does only for
    // a viewer it admitted. A host whose network's joiners crowd it may keep a joiner
    // waiting longer (WebSocketServer::AdmissionLimits::waitMs): a refusal that comes
    // after this is met as any lost connection is, with new joins (see BeginRejoin).
    static constexpr int kSettleMs = 1000;
    // A join the host refused for now (its network's joiners crowd it, the share is
    // full, it let the connection go, or it hung up before the handshake) is tried
    // again after this long, twice as long each time up to kJoinRetryMaxMs, while the
    // join has lasted less than its patience (kJoinPatienceMs unless set); then the
    // pupil is told why.
    static constexpr int kJoinRetryFirstMs = 500;
    static constexpr int kJoinRetryMaxMs = 4000;
    static constexpr int kJoinPatienceMs = 20000;
    static constexpr int kUserListPeriodMs = 5000;
    // Messages that arrive while the join still waits are kept for after it, up to this many.
    static constexpr int kMaxEarlyMessages = 64;
    // A host may send questions without end: in each window of this length the log
    // keeps the first few in full and then only how many more came.
    static constexpr int kQuestionLogWindowMs = 10000;
    static constexpr int kQuestionsLoggedPerWindow = 3;

    // How the session gets itself back after an interruption.
    struct RecoveryTimings {
        // Pictures that stop this long, once they came, make the session interrupted.
        int stallMs = OutageTimings::kViewerStallMs;
        // The play connection is given up after this long without pictures: past an
        // outage the media path recovers from by itself (ICE consent lasts 30 s), and
        // before the relay and the host let a silent member go (35 s).
        int replayAfterMs = OutageTimings::kViewerReplayAfterMs;
        // A new play that brought no pictures is followed by another after this long.
        int replayAgainMs = 10000;
        // A play asked for over the socket and not answered within this long means the
        // socket is dead (after an outage TCP may need many seconds to tell).
        int playAnswerWaitMs = 3000;
        // Each new join's connect limit, and the least time between two of them: a new
        // attempt's first packet goes out at once when a link comes back, where one
        // connect kept going would wait for its retransmission.
        int rejoinAttemptMs = 2000;
        // The share's address refused every join for this long: nothing listens there, the
        // share has ended.
        int goneAfterRefusedMs = 10000;
        // The host answers but does not take the viewer back (full, not playing in
        // time, ...) for this long: its last reason stands.
        int refusedPatienceMs = 60000;
        // Nothing answers and the share is not announced on the LAN: given up after this.
        int unreachedPatienceMs = 180000;
    };

    // Why a session that was admitted ended by itself.
    enum class SessionEnd {
        kNone,         // it has not
        kShareEnded,   // the host ended the share
        kRemoved,      // the host removed this viewer
        kRefused,      // the host did not take the viewer back (EndText says why, if it said)
        kUnreachable,  // the share could not be reached again
    };

    // hooks: where the host's messages go (null drops them); pictures: where the
    // players hand the decoded pictures, on their thread (null drops them). Both must
    // outlive the viewer.
    explicit MeetingViewer(QObject* parent = nullptr, MeetingViewerHooks* hooks = nullptr,
                           VideoFrameTarget* pictures = nullptr);
    ~MeetingViewer() override;

    // Opens wss://ip:port/tavro.cn?name=<Base64 of the UTF-8 name>[&client=<client id>]
    // (ws:// when the host speaks no TLS and nothing is pinned yet)
    // and returns at once; the join's outcome comes later, always from the event loop
    // and never inside this call: Admitted once the host accepted (its answer to the
    // play-address request came, or kSettleMs passed after the socket connected without
    // a refusal), or JoinRefused when it refused or the time-out passed, with the reason
    // the host gave (RefusalText; empty when it gave none).
    // The picture does not wait for the admission: the player's offer is made while the
    // socket connects, the play address is asked for as soon as it has connected, and
    // the play address and the answer are acted on during the wait; the application
    // hears of the title and of everything else the host sent only after Admitted.
    // The viewer may be deleted while the join waits (its session ended meanwhile):
    // nothing more is reported then.
    void Join(const QString& ip, quint16 port, const QString& name);
    // Whether a join was started and has not yet reported its outcome.
    bool JoinPending() const { return joinPending_; }
    void SendAnswer(int type, const std::string& questionId, const std::string& answer);
    // The file offered at url (as handed to TakeFileOffer) was fetched, but its bytes
    // failed the offer's digest and nothing was kept: the host is told.
    void ReportFileUnverified(const QString& url);

    void SetConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
    // The id of this viewer program's installation (MeetingProtocol::kClientArgument),
    // sent with the next Join; empty sends none.
    void SetClientId(const QString& id) { clientId_ = id; }
    // The longest admission wait after the socket connected (kSettleMs unless set).
    void SetSettleTime(int ms) { settleMs_ = ms; }
    void SetJoinPatience(int ms) { joinPatienceMs_ = ms; }
    void SetRecoveryTimings(const RecoveryTimings& timings) { timings_ = timings; }
    const RecoveryTimings& Timings() const { return timings_; }
    // Whether the last join reached a WebSocket server at all (false when
    // nothing answered at that address and port).
    bool ReachedHost() const { return reachedHost_; }
    // The close code of the last connection (0 while none closed): why the host ended it.
    int CloseCode() const { return closeCode_; }
    // The admitted session has ended by itself (see EndedBy), as opposed to one that is
    // still running, still getting itself back, or never was.
    bool ConnectionLost() const { return ended_ != SessionEnd::kNone; }
    SessionEnd EndedBy() const { return ended_; }
    // The text of a refusal that ended the session, empty when the host gave none.
    QString EndText() const { return endText_; }
    // The session is interrupted (no pictures, or no connection) and getting itself back.
    bool Interrupted() const { return interrupted_; }
    // New plays over a live socket, and new joins, since Join (diagnostics).
    int Replays() const { return replays_; }
    int Rejoins() const { return rejoins_; }
    // The peer connections this session holds right now: its player (one it replaced
    // is handed to the player's thread at once).
    int PlayerCount() const { return player_ ? 1 : 0; }
    // "ws://..." (secure: "wss://...") as Join builds it.
    static QString BuildUrl(const QString& ip, quint16 port, const QString& name, const QString& clientId = QString(),
                            bool secure = false);
    // The share's key this session pinned (raw; empty while none is).
    const std::string& PinnedKey() const { return shareKey_; }
    // What the user is told of a join the host refused with this close code: the share
    // is locked, full, the member was removed, or too many unconnected attempts came
    // from its network; empty for any other code.
    static QString RefusalText(int closeCode);
    // When each step of the first join happened, the player's included (diagnostics).
    std::shared_ptr<const qjwebrtc::JoinTimeline> Timeline() const { return timeline_; }

Q_SIGNALS:
    // The first join's outcome (see Join): the host admitted the viewer, or it did not;
    // reason: what the host said of its refusal (RefusalText), empty when nothing.
    void Admitted();
    void JoinRefused(const QString& reason);

public slots:
    void SendOffer(const QString& localSdp);

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    void OnSocketConnected();
    void OnSocketDisconnected();
    void OnTextMessage(const QString& text);
    void OnBinaryMessage(const QByteArray&) {}
    void OnSslErrors();
    void OnTlsWaitTimer();

private:
    // What a join attempt came to when it failed.
    enum class AttemptFailure { kUnreached, kRefusedByAddress, kAnswered };

    // One join attempt over a new socket: connects, asks for the play address and ends
    // admitted once it is answered or settleMs_ passed, or fails.
    void StartAttempt(int connectTimeoutMs);
    // The first join's attempt failed: true when it is tried again later (a refusal for
    // now, within the join's patience).
    bool RetryJoin();
    void OnAttemptTimer();
    void FinishAttempt(bool admitted);
    void DropSocket();
    // The initial join has ended: its outcome is reported from the event loop.
    void EndJoinWait();
    void SettleJoin();

    // The application hears of everything from now on; the session watches itself.
    void OnAdmitted();
    void OnWatchdog();
    void MarkInterrupted(qint64 sinceMs);
    void ClearInterrupted();
    // A new play over the live socket; the old player stays until its answer comes.
    void Replay();
    // The socket is gone or dead: new joins until one is admitted or the share is gone.
    void BeginRejoin();
    void ScheduleRejoin();
    void OnRejoinTimer();
    void OnRejoinFailed(AttemptFailure failure, int closeCode);
    bool IsAnnounced();
    // Whether a play address answers challenge_ as the share this session joined.
    bool ProvesShareIdentity(const PlayAddressData& address) const;
    // Whether a play address names the pinned key (or, before one is pinned, the key
    // this attempt's TLS peer proved); pins it at the first join.
    bool NamesShareKey(const PlayAddressData& address);
    // Why the socket of the join attempt under way failed.
    QAbstractSocket::SocketError SocketError() const;
    // The key the TLS peer of the socket proved in its handshake (empty: none).
    static std::string PeerKey(QWebSocket* socket);
    // The admitted session ends for good; the application is asked to close it.
    void EndSession(SessionEnd why, const QString& text = QString());

    void StartPlayback();
    // A new player whose offer is made now and goes out once a play address claims it.
    void PreparePlayer();
    // Lets go of a replaced player: its own thread frees it.
    void RetirePlayer(std::shared_ptr<PeerConnectionWrapper> player);
    void BuildDownloadUrl(quint16 port, const std::string& fileId, const QString& fileName, const QString& sha256);
    void Send(const MeetingMessage& message);
    void RequestPlayAddress();
    void FlushEarlyMessages();
    void LogQuestion(const QString& text);
    // Logs how many questions went unlogged, if any did.
    void LogUnloggedQuestions();
    MeetingViewerHooks* Hooks() const;
    qint64 NowMs() const { return clock_.elapsed(); }

    QString hostAddress_;
    QString clientId_;
    quint16 hostPort_ = 0;
    QString name_;
    QPointer<QWebSocket> socket_;
    int timerId_ = 0;
    int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
    int settleMs_ = kSettleMs;
    int closeCode_ = 0;
    bool reachedHost_ = false;
    MeetingViewerHooks* hooks_;
    VideoFrameTarget* const pictures_;
    QStringList earlyMessages_;
    // Set once Admitted was reported: from then on the application hears everything.
    bool admitted_ = false;
    // A join under way whose outcome is not yet reported, and that outcome once known.
    bool joinPending_ = false;
    bool joinSettling_ = false;
    bool joinResult_ = false;
    // The share's title from a play address that came during the admission wait.
    std::optional<QString> pendingTitle_;
    // The title of the share this session plays (null until its first play address).
    QString shareTitle_;
    // The share's public key, raw, pinned at the first join from its TLS handshake (empty:
    // none, or the first join was made in plain).
    std::string shareKey_;
    // The join attempt under way speaks TLS; the key its peer proved; it met a peer with
    // a key other than the pinned one; its TCP connection and its TLS handshake were made.
    bool attemptSecure_ = false;
    std::string attemptKey_;
    bool attemptWrongKey_ = false;
    bool attemptTcp_ = false;
    bool attemptEncrypted_ = false;
    // The first join's host spoke no TLS: it is joined in plain.
    bool joinPlain_ = false;
    // A first join's host that took the connection and does not answer the TLS handshake
    // within this long is joined in plain (a TLS host answers within milliseconds).
    static constexpr int kTlsAnswerMs = 2000;
    QTimer tlsWaitTimer_;
    // The socket of a new join whose host has not yet signed challenge_ with shareKey_:
    // what it sends, but its play address, is held (earlyMessages_) until it has.
    bool identityPending_ = false;
    std::string challenge_;

    // The join attempt under way: its socket has connected (then it waits for the
    // admission), and whether its socket failed to reach anything at all.
    bool attemptActive_ = false;
    bool attemptConnected_ = false;
    QTimer attemptTimer_;
    // The first join's retries: since when it runs, and the next wait.
    QElapsedTimer joinClock_;
    int joinRetryMs_ = kJoinRetryFirstMs;
    int joinPatienceMs_ = kJoinPatienceMs;
    QTimer joinRetryTimer_;

    // Play-address requests sent and not yet answered: only those answers start a play.
    int playRequests_ = 0;
    int ignoredPlayAddresses_ = 0;
    // The player's offer goes out (and it takes an answer) only once a play address
    // claimed it; an offer gathered before that waits here.
    bool playerClaimed_ = false;
    bool awaitingAnswer_ = false;
    QString preparedOffer_;
    uint64_t playerGeneration_ = 0;
    qint64 playerPreparedMs_ = 0;

    // Recovery.
    RecoveryTimings timings_;
    QElapsedTimer clock_;
    QTimer watchdog_;
    QTimer rejoinTimer_;
    enum class Phase { kJoining, kPlaying, kReplaying, kRejoining, kEnded };
    Phase phase_ = Phase::kJoining;
    uint64_t watchedGeneration_ = 0;
    uint64_t watchedPictures_ = 0;
    bool sawPicture_ = false;
    qint64 lastPictureMs_ = 0;      // the last picture, or the start of the current play
    qint64 earliestReplayMs_ = 0;   // no new play before this
    qint64 replayAskedMs_ = 0;      // when the play under way was asked for
    bool interrupted_ = false;
    // The application saw the share announced while it played undisturbed.
    bool sawAnnounced_ = false;
    // A new join was made because the announcement went while no pictures came.
    bool joinedUnannounced_ = false;
    qint64 rejoinStartedMs_ = -1;   // the first of the current run of new joins
    qint64 lastAttemptMs_ = -1;     // the start of the last new join
    qint64 refusedSinceMs_ = -1;    // the first of an unbroken run of refused connects
    SessionEnd ended_ = SessionEnd::kNone;
    QString endText_;
    int replays_ = 0;
    int rejoins_ = 0;

    QElapsedTimer questionLogWindow_;
    int questionsLogged_ = 0;
    int questionsUnlogged_ = 0;
    std::shared_ptr<qjwebrtc::PeerConnectionFactory> factory_;
    std::shared_ptr<PeerConnectionWrapper> player_;
    std::shared_ptr<qjwebrtc::JoinTimeline> timeline_;
};

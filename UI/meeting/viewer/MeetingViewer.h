// The viewer side of a share session, on the GUI thread: joins a host over a
// WebSocket, asks for the play address, plays the host's stream through a
// PeerConnectionWrapper whose offer and answer travel over the same socket, asks for
// the member list every 5000 ms and hands what the host sends to the application
// (MeetingViewerHooks). A lost connection asks the application to close the session.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QEventLoop;
class QWebSocket;
class QTimerEvent;
class MeetingMessage;
class MeetingViewerHooks;
class PeerConnectionWrapper;
namespace qjwebrtc {
class JoinTimeline;
class PeerConnectionFactory;
}

class MeetingViewer : public QObject {
    Q_OBJECT

public:
    // Longest wait of Connect for a host that neither accepts nor refuses.
    static constexpr int kDefaultConnectTimeoutMs = 10000;
    // Connect returns at the latest this long after the socket connected (the host
    // settles the admission in that time and may still close with a refusal code);
    // sooner once the host answered the play-address request, which it does only for
    // a viewer it admitted.
    static constexpr int kSettleMs = 1000;
    static constexpr int kUserListPeriodMs = 5000;
    // Messages that arrive while Connect still waits are kept for after it, up to this many.
    static constexpr int kMaxEarlyMessages = 64;
    // A host may send questions without end: in each window of this length the log
    // keeps the first few in full and then only how many more came.
    static constexpr int kQuestionLogWindowMs = 10000;
    static constexpr int kQuestionsLoggedPerWindow = 3;

    // hooks: where the host's messages go; null means the application instance (which
    // must then implement MeetingViewerHooks; without it they are dropped).
    explicit MeetingViewer(QObject* parent = nullptr, MeetingViewerHooks* hooks = nullptr);
    ~MeetingViewer() override;

    // Opens ws://ip:port/tavro.cn?name=<Base64 of the UTF-8 name>[&client=<client id>]
    // and waits in a local event loop until the host accepted (true: its answer to the
    // play-address request came, or kSettleMs passed after the socket connected without
    // a refusal), refused or the time-out passed (false). A refusal the host gave a
    // reason for sets *error to it (RefusalText); other failures leave it alone.
    // The picture does not wait for the admission: the player's offer is made while the
    // socket connects, the play address is asked for as soon as it has connected, and
    // the play address and the answer are acted on during the wait; the application
    // hears of the title and of everything else the host sent only after Connect
    // returned true.
    // The viewer may be deleted while Connect waits (its session ended meanwhile): the
    // wait ends at once and Connect returns false without touching the viewer again.
    bool Connect(const QString& ip, quint16 port, const QString& name, QString* error);
    void SendAnswer(int type, const std::string& questionId, const std::string& answer);

    void SetConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
    // The id of this viewer program's installation (MeetingProtocol::kClientArgument),
    // sent with the next Connect; empty sends none.
    void SetClientId(const QString& id) { clientId_ = id; }
    // The longest admission wait after the socket connected (kSettleMs unless set).
    void SetSettleTime(int ms) { settleMs_ = ms; }
    // Whether the last Connect reached a WebSocket server at all (false when
    // nothing answered at that address and port).
    bool ReachedHost() const { return reachedHost_; }
    // The close code of the last connection (0 while none closed): why the host ended it.
    int CloseCode() const { return closeCode_; }
    // The admitted connection has ended (the host closed it or it was lost), as opposed
    // to a viewer that is still connected or never was.
    bool ConnectionLost() const { return lost_; }
    // "ws://..." as Connect builds it.
    static QString BuildUrl(const QString& ip, quint16 port, const QString& name, const QString& clientId = QString());
    // What the user is told of a join the host refused with this close code: the share
    // is locked, full, the member was removed, or too many unconnected attempts came
    // from its network; empty for any other code.
    static QString RefusalText(int closeCode);
    // When each step of the last join happened, the player's included (diagnostics).
    std::shared_ptr<const qjwebrtc::JoinTimeline> Timeline() const { return timeline_; }

public slots:
    void SendOffer(const QString& localSdp);

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    void OnConnected();
    void OnDisconnected();
    void OnTextMessage(const QString& text);
    void OnBinaryMessage(const QByteArray&) {}

private:
    void StartPlayback();
    // A new player whose offer is made now and goes out once a play address claims it.
    void PreparePlayer();
    void BuildDownloadUrl(quint16 port, const QString& fileId, const QString& fileName);
    void Send(const MeetingMessage& message);
    void FlushEarlyMessages();
    void LogQuestion(const QString& text);
    // Logs how many questions went unlogged, if any did.
    void LogUnloggedQuestions();
    MeetingViewerHooks* Hooks() const;

    QString hostAddress_;
    QString clientId_;
    QPointer<QWebSocket> socket_;
    int timerId_ = 0;
    int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
    int settleMs_ = kSettleMs;
    int closeCode_ = 0;
    bool reachedHost_ = false;
    MeetingViewerHooks* hooks_;
    QStringList earlyMessages_;
    // Set when Connect has returned true: from then on the application hears everything.
    bool admitted_ = false;
    bool lost_ = false;
    // The local event loop of a Connect that waits, and whether the host's answer to the
    // play-address request has come during it.
    QEventLoop* connectLoop_ = nullptr;
    bool playAddressAnswered_ = false;
    // The share's title from a play address that came during the admission wait.
    std::optional<QString> pendingTitle_;
    // The player's offer goes out (and it takes an answer) only once a play address
    // claimed it; an offer gathered before that waits here.
    bool playerClaimed_ = false;
    QString preparedOffer_;
    uint64_t playerGeneration_ = 0;
    QElapsedTimer questionLogWindow_;
    int questionsLogged_ = 0;
    int questionsUnlogged_ = 0;
    std::shared_ptr<qjwebrtc::PeerConnectionFactory> factory_;
    std::shared_ptr<PeerConnectionWrapper> player_;
    std::shared_ptr<qjwebrtc::JoinTimeline> timeline_;
};

#include "MeetingViewer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>
#include <QWebSocket>

#include "ChoiceQuestionData.h"
#include "FileData.h"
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
#include "UserListData.h"
#include "corelink.h"

namespace {

// Far above any message of the protocol (an SDP is a few kilobytes); a host that sends
// more is cut off rather than allowed to grow the socket's buffers without end.
constexpr qint64 kMaxIncomingMessageBytes = 1 << 20;
constexpr size_t kMaxQuestionIdBytes = 64;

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

MeetingViewer::MeetingViewer(QObject* parent, MeetingViewerHooks* hooks) : QObject(parent), hooks_(hooks) {
    // Nothing when the application already prepared the stack at its start.
    qjwebrtc::PeerConnectionFactory::PrepareInBackground();
    factory_.reset(qjwebrtc::PeerConnectionFactory::Create(nullptr));
    if (!factory_) qWarning() << "MeetingViewer: no WebRTC support, the share will not play";
}

MeetingViewer::~MeetingViewer() {
    // A Connect still waiting further down the stack returns as soon as it runs again.
    if (connectLoop_) connectLoop_->quit();
    if (timerId_ != 0) killTimer(timerId_);
    timerId_ = 0;
    LogUnloggedQuestions();
    if (socket_) {
        // Our own teardown is no lost connection: no session close may come of it.
        socket_->disconnect(this);
        delete socket_.data();
    }
    // The player holds the factory too; it goes first.
    player_.reset();
    factory_.reset();
}

MeetingViewerHooks* MeetingViewer::Hooks() const {
    return hooks_ ? hooks_ : dynamic_cast<MeetingViewerHooks*>(QCoreApplication::instance());
}

QString MeetingViewer::BuildUrl(const QString& ip, quint16 port, const QString& name, const QString& clientId) {
    const std::string utf8 = name.toUtf8().toStdString();
    const std::string base64 =
        (CD && CD->codec) ? CD->codec->Base64Encode(utf8) : QByteArray::fromStdString(utf8).toBase64().toStdString();
    QString url = QStringLiteral("ws://%1:%2%3?name=%4")
                      .arg(ip)
                      .arg(port)
                      .arg(QString::fromLatin1(MeetingProtocol::kUrlPath))
                      .arg(QString::fromLatin1(base64.c_str()));
    if (MeetingProtocol::IsClientId(clientId.toStdString()))
        url += QStringLiteral("&%1=%2").arg(QString::fromLatin1(MeetingProtocol::kClientArgument), clientId);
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

bool MeetingViewer::Connect(const QString& ip, quint16 port, const QString& name, QString* error) {
    hostAddress_ = ip;
    timeline_ = std::make_shared<qjwebrtc::JoinTimeline>();
    timeline_->Mark(qjwebrtc::JoinMilestone::kJoinStarted);
    if (NetPolicy::LoopbackOnly() && !NetPolicy::IsLoopbackIPv4(ip.toStdString())) {
        qWarning() << "MeetingViewer: loopback only, not joining" << ip;
        return false;
    }
    if (socket_) {
        socket_->disconnect(this);
        delete socket_.data();
    }
    if (timerId_ != 0) killTimer(timerId_);
    timerId_ = 0;
    earlyMessages_.clear();
    closeCode_ = 0;
    reachedHost_ = false;
    admitted_ = false;
    lost_ = false;
    playAddressAnswered_ = false;
    pendingTitle_.reset();

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr);
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
    socket_ = socket;

    bool result = false;
    bool done = false;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(socket, &QWebSocket::connected, &loop, [&] {
        timeline_->Mark(qjwebrtc::JoinMilestone::kSocketConnected);
        // The host answers only viewers it admitted: the play address is asked for at
        // once, and the picture is on its way while the admission settles.
        Send(MeetingMessage(MeetingProtocol::kPlayAddress));
        result = true;
        reachedHost_ = true;
        // Admitted or not is settled within the next second; the time-out is over.
        timeout.stop();
        QTimer::singleShot(settleMs_, &loop, [&] {
            done = true;
            loop.quit();
        });
    });
    connect(socket, &QWebSocket::disconnected, &loop, [&] {
        result = false;
        done = true;
        loop.quit();
    });
    // The play address and the answer to the offer are acted on at once; anything else
    // (a member list, a question) is kept for after the wait.
    connect(socket, &QWebSocket::textMessageReceived, &loop, [this](const QString& text) { OnTextMessage(text); });
    connect(&timeout, &QTimer::timeout, &loop, [&] {
        qWarning() << "MeetingViewer: no answer from" << ip << port << "within" << connectTimeoutMs_ << "ms";
        result = false;
        done = true;
        loop.quit();
    });
    timeout.start(connectTimeoutMs_);
    socket->open(QUrl(BuildUrl(ip, port, name, clientId_), QUrl::TolerantMode));
    // The offer is made while the socket connects: it is ready when the play address comes.
    PreparePlayer();
    if (!done) {
        // Whoever owns the viewer may delete it while the loop runs (its session ended).
        QPointer<MeetingViewer> alive(this);
        connectLoop_ = &loop;
        loop.exec();
        if (!alive) return false;
        connectLoop_ = nullptr;
    }

    if (socket_ && socket_->state() != QAbstractSocket::ConnectedState) result = false;
    if (result) {
        timeline_->Mark(qjwebrtc::JoinMilestone::kAdmitted);
        admitted_ = true;
        OnConnected();
    } else {
        player_.reset();
        if (socket_) {
            closeCode_ = socket_->closeCode();
            // A host that never answered keeps no half-open socket of ours.
            if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
        }
        earlyMessages_.clear();
        const QString refusal = RefusalText(closeCode_);
        if (!refusal.isEmpty() && error) *error = refusal;
        return false;
    }
    connect(socket, &QWebSocket::disconnected, this, &MeetingViewer::OnDisconnected);
    connect(socket, &QWebSocket::textMessageReceived, this, &MeetingViewer::OnTextMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &MeetingViewer::OnBinaryMessage);
    if (!earlyMessages_.isEmpty() || pendingTitle_) QTimer::singleShot(0, this, &MeetingViewer::FlushEarlyMessages);
    return true;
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

void MeetingViewer::OnConnected() {
    // The play address was asked for when the socket connected.
    if (timerId_ == 0) timerId_ = startTimer(kUserListPeriodMs, Qt::CoarseTimer);
}

void MeetingViewer::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_ || timerId_ == 0) return;
    if (socket_) Send(MeetingMessage(MeetingProtocol::kUserList));
}

void MeetingViewer::OnTextMessage(const QString& text) {
    const std::string utf8 = text.toUtf8().toStdString();
    const MeetingMessage message = MeetingMessage::Parse(utf8);
    if (!admitted_ && message.GetType() != MeetingProtocol::kPlayAddress && message.GetType() != MeetingProtocol::kSdp) {
        // Still inside Connect: the application hears of it once the join has settled.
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
            if (timeline_) timeline_->Mark(qjwebrtc::JoinMilestone::kPlayAddress);
            StartPlayback();
            const QString title = PeerText::Bounded(QString::fromStdString(address->title), PeerText::kMaxNameChars);
            if (!admitted_) {
                pendingTitle_ = title;
                // The host answers only a viewer it admitted: the join need not wait longer.
                playAddressAnswered_ = true;
                if (connectLoop_) connectLoop_->quit();
            } else if (auto* hooks = Hooks()) {
                hooks->SetShareTitle(title);
            }
            return;
        }
        case MeetingProtocol::kUserList: {
            auto list = std::dynamic_pointer_cast<UserListData>(data);
            if (!list || list->list.size() != list->mobile.size()) return;
            std::list<MeetingUser> users;
            auto mobile = list->mobile.begin();
            for (const std::string& name : list->list) {
                MeetingUser user;
                user.name = PeerText::Bounded(QString::fromStdString(name), PeerText::kMaxNameChars).toStdString();
                user.id = 0;
                user.mobile = *mobile++;
                users.push_back(std::move(user));
            }
            if (auto* hooks = Hooks()) hooks->SetUserList(std::move(users));
            return;
        }
        case MeetingProtocol::kFile: {
            auto file = std::dynamic_pointer_cast<FileData>(data);
            if (!file) return;
            qDebug() << "file:" << text;
            BuildDownloadUrl(static_cast<quint16>(file->port), QString::fromStdString(file->id),
                             PeerText::Bounded(QString::fromStdString(file->name), PeerText::kMaxFileNameChars));
            return;
        }
        case MeetingProtocol::kChoiceQuestion: {
            auto question = std::dynamic_pointer_cast<ChoiceQuestionData>(data);
            // The id only travels back with the answer; a host's ids are short decimal texts.
            if (!question || question->id.size() > kMaxQuestionIdBytes) return;
            LogQuestion(text);
            const int type = question->type;
            const std::string id = question->id;
            MeetingViewerHooks* hooks = Hooks();
            if (hooks)
                QTimer::singleShot(0, this, [hooks, type, id] { hooks->ShowQuestion(type, id); });
            return;
        }
        case MeetingProtocol::kSdp: {
            auto sdp = std::dynamic_pointer_cast<SdpData>(data);
            // Only a player whose offer went out takes an answer.
            if (!sdp || !player_ || !playerClaimed_) return;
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
    // gets a new player and a new offer.
    if (!player_ || playerClaimed_) PreparePlayer();
    if (!player_) return;
    playerClaimed_ = true;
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
    std::shared_ptr<PeerConnectionWrapper> player(new PeerConnectionWrapper(factory_, hostAddress_));
    // The previous player (if any) is released here; an offer of its that is still on
    // its way carries an older generation and is dropped.
    player_ = player;
    playerClaimed_ = false;
    preparedOffer_.clear();
    const uint64_t generation = ++playerGeneration_;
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

void MeetingViewer::SendOffer(const QString& localSdp) {
    if (!socket_) return;
    if (timeline_) timeline_->Mark(qjwebrtc::JoinMilestone::kOfferSent);
    Send(MeetingMessage::BuildSdp("offer", localSdp.toUtf8().constData()));
}

void MeetingViewer::SendAnswer(int type, const std::string& questionId, const std::string& answer) {
    qDebug() << "QuestionType:" << type << " Answer:" << QString::fromStdString(answer);
    if (!socket_) return;
    Send(MeetingMessage::BuildChoiceQuestion(questionId.c_str(), answer.c_str(), type));
}

void MeetingViewer::BuildDownloadUrl(quint16 port, const QString& fileId, const QString& fileName) {
    // The id is the host's word but the address is ours: escaping keeps it a path
    // segment, so no id can send the download anywhere but to the joined host.
    const QString url = QStringLiteral("http://%1:%2/download/%3")
                            .arg(hostAddress_)
                            .arg(port)
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(fileId)));
    MeetingViewerHooks* hooks = Hooks();
    if (hooks) QTimer::singleShot(0, this, [hooks, url, fileName] { hooks->ReceiveFile(url, fileName); });
}

void MeetingViewer::OnDisconnected() {
    lost_ = true;
    if (socket_) {
        closeCode_ = socket_->closeCode();
        qInfo() << "MeetingViewer: connection to the host ended, code" << closeCode_ << socket_->closeReason()
                << "socket error" << socket_->error() << socket_->errorString();
        socket_->deleteLater();
        socket_.clear();
    }
    if (timerId_ != 0) killTimer(timerId_);
    timerId_ = 0;
    MeetingViewerHooks* hooks = Hooks();
    if (!hooks) return;
    QObject* context = dynamic_cast<QObject*>(hooks);
    if (!context) context = QCoreApplication::instance();
    QTimer::singleShot(0, context, [hooks] { hooks->CloseSession(); });
}

void MeetingViewer::Send(const MeetingMessage& message) {
    if (!socket_) return;
    socket_->sendTextMessage(QString::fromStdString(MeetingMessage::Write(message)));
}

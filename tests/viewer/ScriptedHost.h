// A host stand-in for the viewer tests: a real QWebSocketServer on 127.0.0.1 that
// records what viewers ask for and sends or closes whatever the test says. It knows
// nothing of MeetingViewer; its behaviour is the host's side of the protocol as the
// tests script it. Its play-address answers carry a share identity of its own (the
// share's key, and its signature of a request's challenge) unless the test gives it
// another one, none, or a key and a proof it copied. It speaks TLS with a certificate of
// the share's key as the host does (the key it was made with, whatever its answers
// claim later, unless the test makes it prove another), or plain as an older host.
#pragma once

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "ShareIdentity.h"

namespace viewertest {

class ScriptedHost : public QObject {
public:
    // closeCode 0 accepts; anything else closes each new connection with it at once,
    // the way the host refuses a viewer.
    // address and port: where it listens (any free port of 127.0.0.1 unless given).
    enum class Channel { kTls, kPlain };
    explicit ScriptedHost(int closeCode = 0, const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0,
                          Channel channel = Channel::kTls)
        : closeCode_(closeCode), address_(address) {
        server_ = std::make_unique<QWebSocketServer>(
            QStringLiteral("scripted host"),
            channel == Channel::kTls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode);
        if (channel == Channel::kTls) ProveInTls(identity_);
        server_->listen(address, port);
        port_ = server_->serverPort();
        QObject::connect(server_.get(), &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = server_->nextPendingConnection()) {
                socket->setParent(this);
                urls_.push_back(socket->requestUrl());
                sockets_.push_back(socket);
                if (closeCode_ != 0) {
                    socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode_), QStringLiteral("bye"));
                    continue;
                }
                last_ = socket;
                QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
                    received_.push_back(text);
                    if (!playAddressReply_.isEmpty() && Envelope(text).value("type").toInt() == 1)
                        socket->sendTextMessage(PlayAnswer(text));
                });
                for (const QString& text : greeting_) socket->sendTextMessage(text);
            }
        });
    }

    quint16 Port() const { return port_; }
    void Send(const QString& text) {
        if (last_) last_->sendTextMessage(text);
    }
    void SendBinary(const QByteArray& data) {
        if (last_) last_->sendBinaryMessage(data);
    }
    void Close(int code) {
        if (last_) last_->close(static_cast<QWebSocketProtocol::CloseCode>(code), QStringLiteral("bye"));
    }
    // The connection ends without a close frame, as a network that broke ends it.
    void Drop() {
        if (last_) last_->abort();
    }
    // New connections get this close code at once (0: accepted again).
    void SetCloseCode(int code) { closeCode_ = code; }
    // Nothing listens on the port any more (connections are refused), or again.
    void StopListening() { server_->close(); }
    bool ListenAgain() { return server_->listen(address_, port_); }
    // Connections opened so far.
    int Connections() const { return int(urls_.size()); }
    // Connections whose end the host has not seen yet: once none is left, whatever a
    // viewer sent over them has arrived, and nothing more can.
    int OpenConnections() const {
        int open = 0;
        for (const QPointer<QWebSocket>& socket : sockets_)
            open += socket && socket->state() != QAbstractSocket::UnconnectedState;
        return open;
    }
    // Sent to each accepted viewer as soon as it connected.
    void SetGreeting(std::vector<QString> texts) { greeting_ = std::move(texts); }
    // Answers every play-address request at once with this message, as the host does,
    // with the identity below added to its payload.
    void AnswerPlayAddressWith(const QString& text) { playAddressReply_ = text; }
    // The identity the answers prove (an invalid one: answers carry none).
    void SetIdentity(const ShareIdentity& identity) {
        identity_ = identity;
        claimedKey_.clear();
        claimedProof_.clear();
    }
    const ShareIdentity& Identity() const { return identity_; }
    // New TLS connections prove this identity's key in their handshake.
    void ProveInTls(const ShareIdentity& identity) {
        tlsIdentity_ = identity;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(identity.Certificate()), QSsl::Der));
        // The key is one Qt holds only as OpenSSL's own; the QSslKey takes a reference.
        EVP_PKEY* key = identity.KeyHandle();
        if (key) EVP_PKEY_up_ref(key);
        tls.setPrivateKey(QSslKey(Qt::HANDLE(key)));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls_ = tls;
        server_->setSslConfiguration(tls);
    }
    const QSslConfiguration& TlsConfiguration() const { return tls_; }
    // Answers name this key and give this proof (raw bytes; empty: none), whatever the
    // challenge: a host that copied what a member of the share could learn.
    void ClaimIdentity(const std::string& key, const std::string& proof) {
        identity_ = ShareIdentity();
        claimedKey_ = key;
        claimedProof_ = proof;
    }
    // The raw challenge of a request (empty when it carried none).
    static std::string Challenge(const QString& request) {
        const QJsonObject payload = QJsonDocument::fromJson(Envelope(request).value("data").toString().toUtf8()).object();
        return QByteArray::fromBase64(payload.value("challenge").toString().toLatin1()).toStdString();
    }

    // Messages received from the viewer, parsed envelope and payload.
    int CountType(int type) const {
        int n = 0;
        for (const QString& text : received_) n += Envelope(text).value("type").toInt() == type;
        return n;
    }
    QJsonObject LastPayload(int type) const {
        for (auto it = received_.rbegin(); it != received_.rend(); ++it) {
            const QJsonObject envelope = Envelope(*it);
            if (envelope.value("type").toInt() == type)
                return QJsonDocument::fromJson(envelope.value("data").toString().toUtf8()).object();
        }
        return {};
    }
    const std::vector<QString>& Received() const { return received_; }
    const std::vector<QUrl>& Urls() const { return urls_; }

    static QJsonObject Envelope(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }
    // The host's envelope around a payload object (null payload when it is empty).
    static QString Message(int type, const QJsonObject& payload) {
        const QString data =
            payload.isEmpty() ? QStringLiteral("null\n")
                              : QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)) + "\n";
        QJsonObject envelope{{"data", data}, {"error", ""}, {"error_code", 0}, {"type", type}};
        return QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact)) + "\n";
    }

private:
    QString PlayAnswer(const QString& request) const {
        std::string key = claimedKey_, proof = claimedProof_;
        if (identity_.Valid()) {
            key = identity_.PublicKey();
            proof = identity_.Prove(Challenge(request));
        }
        const QJsonObject envelope = Envelope(playAddressReply_);
        const QJsonDocument document = QJsonDocument::fromJson(envelope.value("data").toString().toUtf8());
        // A reply the test wrote with no payload record of its own goes as it is.
        if ((key.empty() && proof.empty()) || !document.isObject()) return playAddressReply_;
        QJsonObject payload = document.object();
        if (!key.empty()) payload["key"] = QString::fromLatin1(QByteArray::fromStdString(key).toBase64());
        if (!proof.empty()) payload["proof"] = QString::fromLatin1(QByteArray::fromStdString(proof).toBase64());
        return Message(envelope.value("type").toInt(), payload);
    }

    int closeCode_;
    QHostAddress address_;
    quint16 port_ = 0;
    std::unique_ptr<QWebSocketServer> server_;
    QPointer<QWebSocket> last_;
    std::vector<QString> received_;
    std::vector<QUrl> urls_;
    std::vector<QPointer<QWebSocket>> sockets_;
    std::vector<QString> greeting_;
    QString playAddressReply_;
    ShareIdentity identity_ = ShareIdentity::Create();
    ShareIdentity tlsIdentity_;
    QSslConfiguration tls_;
    std::string claimedKey_, claimedProof_;
};

}  // namespace viewertest

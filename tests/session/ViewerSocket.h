// A viewer's WebSocket for tests: a real QWebSocket client on loopback that keeps every
// message it received and the close code it was given.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocket>

#include <memory>
#include <vector>

#include "MeetingProtocol.h"
#include "SessionTestSupport.h"

namespace sessiontest {

struct ViewerEnvelope {
    int type = 0;
    QString dataText;   // the payload's JSON text as the host wrote it
    QJsonValue data;    // the payload parsed (null for the JSON null)
};

class ViewerSocket {
public:
    // query: the part after "?" (for example "name=VG9t&mobile=true"); empty for none.
    ViewerSocket(int port, const QString& query) {
        QObject::connect(&socket_, &QWebSocket::connected, [this] { connected_ = true; });
        QObject::connect(&socket_, &QWebSocket::disconnected, [this] {
            closed_ = true;
            closeCode_ = int(socket_.closeCode());
        });
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const QJsonObject envelope = QJsonDocument::fromJson(text.toUtf8()).object();
            ViewerEnvelope message;
            message.type = envelope.value("type").toInt();
            message.dataText = envelope.value("data").toString();
            message.data = QJsonDocument::fromJson(message.dataText.toUtf8()).isNull()
                               ? QJsonValue()
                               : (QJsonDocument::fromJson(message.dataText.toUtf8()).isObject()
                                      ? QJsonValue(QJsonDocument::fromJson(message.dataText.toUtf8()).object())
                                      : QJsonValue(QJsonDocument::fromJson(message.dataText.toUtf8()).array()));
            messages_.push_back(message);
        });
        QString url = QStringLiteral("ws://127.0.0.1:%1/tavro.cn").arg(port);
        if (!query.isEmpty()) url += "?" + query;
        socket_.open(QUrl(url));
    }

    // True once the host admitted the connection and kept it for `settleMs`.
    bool WaitAdmitted(int timeoutMs = 5000, int settleMs = 300) {
        if (!PumpUntil([this] { return connected_ || closed_; }, timeoutMs)) return false;
        PumpUntil([this] { return closed_; }, settleMs);
        return connected_ && !closed_;
    }
    // The close code the host ended the connection with; -1 when it stayed open.
    int WaitClosed(int timeoutMs = 5000) {
        PumpUntil([this] { return closed_; }, timeoutMs);
        return closed_ ? closeCode_ : -1;
    }
    bool IsOpen() const { return connected_ && !closed_; }

    void Send(const QJsonObject& envelope) {
        socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact)));
    }
    void SendRaw(const QString& text) { socket_.sendTextMessage(text); }
    // A viewer message as the viewer writes it: the payload goes into "data" as text.
    void SendMessage(int type, const QJsonObject& payload) {
        Send(QJsonObject{{"type", type},
                         {"data", QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact))},
                         {"error_code", 0},
                         {"error", ""}});
    }
    void Close() { socket_.close(); PumpUntil([this] { return closed_; }, 3000); }
    // Drops the connection without a close frame, as a cut link ends it for the host.
    void Abort() { socket_.abort(); PumpUntil([this] { return closed_; }, 3000); }

    // The first not yet taken message of `type` within the time limit.
    bool TakeMessage(int type, ViewerEnvelope* out, int timeoutMs = 5000) {
        bool found = false;
        PumpUntil(
            [&] {
                for (size_t i = 0; i < messages_.size(); ++i) {
                    if (messages_[i].type == type) {
                        *out = messages_[i];
                        messages_.erase(messages_.begin() + long(i));
                        found = true;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    // Asks the host for its member list and waits for the answer (true): the host sends a
    // connection's messages in their order, so whatever it queued for this one before
    // has come by then. The answer is left among the messages.
    bool RoundTrip(int timeoutMs = 5000) {
        const int before = CountOf(MeetingProtocol::kUserList);
        SendMessage(MeetingProtocol::kUserList, QJsonObject());
        return PumpUntil([&] { return CountOf(MeetingProtocol::kUserList) > before; }, timeoutMs);
    }
    int CountOf(int type) const {
        int count = 0;
        for (const auto& message : messages_) count += message.type == type;
        return count;
    }

private:
    QWebSocket socket_;
    bool connected_ = false;
    bool closed_ = false;
    int closeCode_ = -1;
    std::vector<ViewerEnvelope> messages_;
};

}  // namespace sessiontest

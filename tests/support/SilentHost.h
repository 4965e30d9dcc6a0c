// A TCP server on 127.0.0.1 that takes connections and never answers the
// WebSocket handshake: a join to it waits until something ends the wait.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

namespace qjtest {

class SilentHost {
public:
    SilentHost() {
        listening_ = server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                accepted_.push_back(socket);
        });
    }
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    bool Listening() const { return listening_; }
    quint16 Port() const { return server_.serverPort(); }
    // Some join has reached it.
    bool Reached() const { return !accepted_.empty(); }
    // The connections taken, oldest first (owned by the server).
    const std::vector<QTcpSocket*>& Accepted() const { return accepted_; }

private:
    QTcpServer server_;
    std::vector<QTcpSocket*> accepted_;
    bool listening_ = false;
};

}  // namespace qjtest

/*
 * Runs the phone command loop on the server's thread. Each turn polls the listening socket while
 * no client is held, or else the client sockets. It accepts a new client, frames and handles its
 * requests, and closes the clients whose handling said to. A connect request starts the single
 * StreamingMediaServer. A disconnect, or closing the connected client, deletes that server and
 * reports it through the callback.
 */
#include "commandserver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>

#include "NamedPipeCallback.h"
#include "corelink.h"
#include "guidkey.h"
#include "streamingmediaserver.h"

namespace mirror {

namespace {

// Wait time of one turn; Stop wakes the thread at once anyway.
const int kTurnMs = 1005;
// Reads per client and turn, so one busy phone cannot hold the thread.
const int kReadsPerTurn = 16;
const int kBiteRate = 4;

// Hands each whole request of one read to the server, until one asks to close.
class RequestSink : public NamedPipeCallback {
public:
    // Keeps only a reference to handle, so the function passed in must outlive the sink;
    // ServeClient's local handle does.
    explicit RequestSink(const std::function<bool(const char*, int)>& handle) : handle_(handle) {}
    void OnMessage(const char* payload, int length) override {
        // Once one request asks to close, the remaining requests of that read are dropped
        // unhandled.
        if (!closing && !handle_(payload, length)) closing = true;
    }
    bool closing = false;

private:
    const std::function<bool(const char*, int)>& handle_;
};

}  // namespace

CommandServer::CommandServer(MirrorCallback* callback) : callback_(callback) {}

CommandServer::~CommandServer() {
    // The thread is stopped before the client sockets are closed and the media server deleted, so
    // Run no longer uses them.
    Stop();
    for (MirrorClient& client : clients_) {
        if (client.socket >= 0) close(client.socket);
    }
    clients_.clear();
    mediaServer_.reset();
}

void CommandServer::Run() {
    NameThread("mirror-command");
    while (running_) {
        std::vector<pollfd> fds;
        // The listening socket is watched only while nobody is served: a second phone
        // waiting in the backlog would otherwise wake the thread again and again.
        const bool accepting = clients_.empty();
        if (accepting) fds.push_back(pollfd{listen_, POLLIN, 0});
        for (const MirrorClient& client : clients_) fds.push_back(pollfd{client.socket, POLLIN, 0});

        const int ready = Wait(fds, kTurnMs);
        if (ready < 0) {
            BridgeLog(bg::Logger::Error, "Error in select");
            return;
        }
        if (ready == 0) continue;

        size_t first = 0;
        if (accepting) {
            first = 1;
            if (fds[0].revents != 0) {
                int socket = -1;
                // A negative result from Accept ends the thread and only 1 brings a client. That
                // client is served from the next turn, since fds has no entry for it yet.
                const int accepted = Accept(&socket);
                if (accepted < 0) return;
                if (accepted == 1) {
                    MirrorClient client;
                    client.socket = socket;
                    client.reader = std::make_unique<PipeFrameReader>();
                    clients_.push_back(std::move(client));
                }
            }
        }

        // Sized after the accept so it covers every client. Closing waits until the loop ends so
        // that indexes keep matching fds.
        std::vector<bool> closing(clients_.size(), false);
        for (size_t i = first; i < fds.size(); ++i) {
            const size_t index = i - first;
            if (fds[i].revents == 0 || index >= clients_.size()) continue;
            if (!ServeClient(clients_[index])) closing[index] = true;
        }
        // Erasing from the back keeps valid the indexes of the clients still to be checked.
        for (size_t index = clients_.size(); index-- > 0;) {
            if (!closing[index]) continue;
            CloseClient(clients_[index]);
            clients_.erase(clients_.begin() + long(index));
        }
    }
}

bool CommandServer::ServeClient(MirrorClient& client) {
    // Each whole request is parsed and handled; a parse failure or a handler result of false
    // closes the connection.
    const std::function<bool(const char*, int)> handle = [this, &client](const char* text, int length) {
        BridgeLog(bg::Logger::Debug, "recv:%.*s", length, text);
        RequestCommand request;
        if (!request.Parse(text, size_t(length))) {
            BridgeLog(bg::Logger::Error, "Connection error! socket %d", client.socket);
            return false;
        }
        return HandleRequest(client, &request);
    };
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        // Stopping leaves the client alone; the destructor closes it.
        if (!running_) return true;
        const ssize_t n = recv(client.socket, client.reader->WritePointer(), client.reader->FreeSpace(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) {
            BridgeLog(bg::Logger::Debug, "recv return %d", int(n));
            BridgeLog(bg::Logger::Info, "Connection closed for socket %d", client.socket);
            return false;
        }
        RequestSink sink(handle);
        if (client.reader->Commit(size_t(n), &sink) != PipeFrameReader::Result::kOk) {
            // A length of 0 or beyond kMaxCommandBytes: no body of it is ever read.
            BridgeLog(bg::Logger::Error, "Connection error! socket %d", client.socket);
            return false;
        }
        if (sink.closing) return false;
    }
    // After 16 reads the client is kept, and the rest of its data waits for the next turn's poll.
    return true;
}

bool CommandServer::HandleRequest(MirrorClient& client, const RequestCommand* request) {
    if (!request || client.socket == -1) return false;
    switch (request->type) {
    case RequestCommand::kHeartbeat: {
        ResponseCommand reply;
        reply.type = ResponseCommand::kHeartbeatReply;
        return SendReply(client, reply);
    }
    case RequestCommand::kConnect: {
        // A new key for each connect: the media server is given it and the phone gets it in the
        // reply.
        const std::string key = MakeGuidKey();
        std::string serial;
        std::string name;
        // jsoncpp throws when serial or name cannot be turned into a string, such as an object,
        // and the connection is then dropped.
        try {
            const Json::Value& body = request->value;
            const Json::Value& data = body[Command::kDataMember];
            serial = data["serial"].asString();
            name = data["name"].asString();
        } catch (const std::exception&) {
            return false;
        }
        if (!StartMediaServer(key, serial)) return false;
        ResponseCommand reply;
        reply.type = ResponseCommand::kReply;
        reply.value[Command::kDataMember]["port"] = mediaServer_->Port();
        reply.value[Command::kDataMember]["key"] = key;
        reply.value[Command::kDataMember]["bite_rate"] = kBiteRate;
        // The key is what lets a phone stream here: it never goes to the log.
        ResponseCommand shown = reply;
        shown.value[Command::kDataMember]["key"] = "(hidden)";
        const std::string logText = shown.Serialize();
        // If the reply does not go out whole, the new media server is deleted, since the phone
        // never learns its port.
        if (!SendReply(client, reply, logText.c_str())) {
            mediaServer_.reset();
            return false;
        }
        // Set only after the reply went out, so CloseClient reports a disconnect only for a phone
        // that was told a media port.
        client.connected = true;
        client.serial = serial;
        client.name = name;
        if (callback_) callback_->OnMirrorConnected(serial.c_str(), name.c_str());
        return true;
    }
    case RequestCommand::kDisconnect: {
        ResponseCommand reply;
        reply.type = ResponseCommand::kReply;
        SendReply(client, reply);
        mediaServer_.reset();
        // Cleared here so that CloseClient, called once Run sees false, does not report the
        // disconnect a second time.
        client.connected = false;
        if (callback_) callback_->OnMirrorDisconnected(client.serial.c_str());
        return false;
    }
    // kAccepted, kUnknown and any other type are ignored and the connection is kept.
    default:
        return true;
    }
}

bool CommandServer::StartMediaServer(const std::string& key, const std::string& serial) {
    // With port_ 9400 this tries 9401 through 10398, stopping early past 65535 or once the server
    // is stopping.
    for (int i = 1; i <= kMediaPortTries && running_; ++i) {
        const int port = int(port_) + i;
        if (port > 65535) break;
        // The previous media server goes first, so its port can serve again.
        mediaServer_.reset();
        mediaServer_ = std::make_unique<StreamingMediaServer>(key, serial, callback_);
        mediaServer_->SetAllowedPeer(AllowedPeer());
        if (mediaServer_->Listen(uint16_t(port))) return true;
    }
    mediaServer_.reset();
    return false;
}

bool CommandServer::SendReply(MirrorClient& client, ResponseCommand& reply, const char* logText) {
    const std::string body = reply.Serialize();
    if (body.empty()) return true;
    // The length goes first in big-endian order: a 300-byte body is prefixed 00 00 01 2C.
    const uint32_t length = uint32_t(body.size());
    std::string wire;
    wire.reserve(4 + body.size());
    wire.push_back(char(length >> 24));
    wire.push_back(char(length >> 16));
    wire.push_back(char(length >> 8));
    wire.push_back(char(length));
    wire += body;
    ssize_t sent;
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    do sent = send(client.socket, wire.data(), wire.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    BridgeLog(bg::Logger::Debug, "send:%s", logText ? logText : body.c_str());
    // A phone that stopped reading (its buffer full) or is gone is let go.
    return sent == ssize_t(wire.size());
}

void CommandServer::CloseClient(MirrorClient& client) {
    BridgeLog(bg::Logger::Debug, "close socket %d", client.socket);
    if (client.connected) {
        mediaServer_.reset();
        client.connected = false;
        if (callback_) callback_->OnMirrorDisconnected(client.serial.c_str());
    }
    // Closed whether or not the phone connected; socket -1 afterwards makes HandleRequest refuse
    // this client.
    socket_close_tcp_alive(client.socket);
    close(client.socket);
    client.socket = -1;
}

}  // namespace mirror

// The host's WebSocket server over libwebsockets (no TLS): listens on one port, joins
// each connection's fragments into whole messages, sends text messages, closes a
// connection with a status code and the reason "bye", and reads the connection URL's
// query arguments. Everything runs on the thread that calls Service, which never waits;
// that thread sleeps in its own poll over AppendPollFds and calls Service when one is
// ready or WaitHintMs has passed. The server accepts connections itself and hands them
// to the library, so that it knows every descriptor and decides on each connection
// before the library reads a byte.
//
// Binding: every interface, or 127.0.0.1 when QJ_LOOPBACK_ONLY=1 (SetBindAddress
// overrides both). A message longer than the 12288-byte receive buffer closes that
// connection with status 1009; other connections are not affected.
//
// Every peer is a stranger until it has proven otherwise, so the server bounds what one
// can hold: at most kMaxConnectionsPerAddress connections per network address (more are
// hung up as soon as they are accepted, before a byte is read), a handshake that is not
// whole within kHandshakeSeconds is hung up, a connection that stops answering pings is
// hung up, a connection whose unsent replies pass kMaxUnsentBytes is closed with 1008
// (MeetingProtocol::kClosePolicy), and no more connections are taken than the process
// can spare descriptors for (kReservedDescriptors stay for recordings, helper programs
// and libraries).
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "WebSocketServerCallback.h"

struct lws_context;
struct lws_retry_bo;

class WebSocketServer {
public:
    static constexpr int kReceiveBufferSize = 12288;
    // A classroom PC runs one viewer; a PC shared by a few accounts or one that is
    // rejoining after a drop holds a few more for a moment. QJ_TEST_VIEWERS_PER_ADDRESS=N
    // makes it 2N, for benchmarks whose viewers all come from 127.0.0.1.
    static constexpr int kMaxConnectionsPerAddress = 8;
    static constexpr int kHandshakeSeconds = 10;
    // A closed connection whose peer does not take the close frame is hung up after this.
    static constexpr int kCloseSeconds = 5;
    // Without any proof of a live peer (a message, or the answer to a ping) for this
    // long a ping goes out; without one for the second time the connection is hung up
    // (a pupil's laptop closed mid-lesson). A viewer speaks every 5 s, so a pupil whose
    // link drops is hung up 35-40 s into the outage: never before the relay lets the
    // silent viewer go (35 s, its last packet a second before the outage), so a member
    // the relay still serves keeps its place, and a link back within 30 s (a wireless
    // hand-over) finds everything as it was.
    static constexpr int kPingAfterSeconds = 10;
    static constexpr int kHangUpAfterSeconds = 40;
    // Replies are a few kilobytes at most (an SDP answer); a peer that lets this much
    // pile up is not reading them.
    static constexpr size_t kMaxUnsentBytes = 256 * 1024;
    static constexpr int kReservedDescriptors = 256;
    static constexpr int kMaxConnections = 8192;

    explicit WebSocketServer(WebSocketServerCallback* callback);
    // Closes every connection (OnClosed is still reported) and frees the buffers.
    ~WebSocketServer();
    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // An empty address binds every interface.
    void SetBindAddress(const std::string& address) { bindAddress_ = address; }
    const std::string& BindAddress() const { return bindAddress_; }

    // Listens on the port; false (and still no context) when it cannot, above all when
    // the port is taken.
    bool Create(uint16_t port);
    // Listens on the first free port of first..last; that port, or 0 when none is free.
    uint16_t CreateOnFirstFreePort(uint16_t first, uint16_t last);
    // The keep-alive timings (kPingAfterSeconds, kHangUpAfterSeconds unless set); taken
    // by the next Create. The ping must come before the hang-up.
    void SetKeepAlive(int pingAfterSeconds, int hangUpAfterSeconds) {
        pingAfterSeconds_ = pingAfterSeconds;
        hangUpAfterSeconds_ = hangUpAfterSeconds;
    }
    bool HasContext() const { return context_ != nullptr; }

    // Queues one text message; it goes out in this or a later Service as the peer
    // reads. Handles of connections already reported closed, or closing, are ignored
    // (false). A connection whose queue passes kMaxUnsentBytes is closed with 1008.
    bool Send(lws* connection, const std::string& text);
    // Ends the connection with the status code and the reason "bye" in a later Service,
    // after what was sent before; a peer that takes nothing is hung up after kCloseSeconds.
    void Close(lws* connection, int code);
    // Stops taking connections and ends every open one with the status code, serving
    // them for up to waitMs so that the close frames go out (the session is ending).
    void CloseAll(int code, int waitMs);
    // The first query argument named exactly `name`, as "=" followed by its value (the
    // form the host's admission code reads); "+" in the value arrives as "+". Empty when
    // absent or when an argument before it is 1024 bytes or longer.
    std::string GetUrlArg(lws* connection, const std::string& name);
    // The same without the leading "=": the value itself, empty when absent or empty.
    std::string GetQueryValue(lws* connection, const std::string& name);
    // The peer's network address as dotted IPv4 text (an IPv4-mapped IPv6 peer is given
    // in its IPv4 form), or its IPv6 text; empty for an unknown handle.
    std::string PeerAddress(lws* connection) const;
    // One service step without waiting; false without a context or when the step fails.
    bool Service(int timeoutMs);

    // The descriptors the library waits on and for what; poll them (with others) and
    // call Service when one is ready or WaitHintMs has passed.
    void AppendPollFds(std::vector<pollfd>* fds) const;
    // How long the owner may sleep before the next Service: 0 when the library has work
    // already, about a second while connections exist (the library's handshake, ping
    // and close timers count in seconds), -1 (no limit) with nobody connected.
    int WaitHintMs();
    // Open connections, handshaken or not, and how many may be open at once.
    size_t ConnectionCount() const { return peers_.size(); }
    size_t ConnectionLimit() const { return connectionLimit_; }

    // The protocol's event handler (library events arrive here through a static shim).
    int OnEvent(lws* connection, int reason, void* user, void* in, size_t length);

private:
    struct Connection {
        std::unique_ptr<char[]> buffer;
        int length = 0;
        bool closing = false;
        std::vector<std::string> arguments;
        std::string address;
        std::deque<std::string> unsent;
        size_t unsentBytes = 0;
    };
    struct Peer {
        int fd = -1;
        std::string address;
        int64_t acceptedMs = 0;
        bool handshaken = false;
        bool killed = false;
    };

    void AcceptWaiting();
    void ForgetPeer(lws* wsi);
    void WriteNext(lws* wsi, Connection& connection);
    void DropLateHandshakes();
    void LogRefusal(const std::string& address, const char* why);

    WebSocketServerCallback* callback_;
    lws_context* context_ = nullptr;
    std::string bindAddress_;
    std::map<lws*, Connection> connections_;
    std::vector<unsigned char> sendBuffer_;
    int listenFd_ = -1;
    size_t connectionLimit_ = 0;
    const int maxConnectionsPerAddress_;
    int pingAfterSeconds_ = kPingAfterSeconds;
    int hangUpAfterSeconds_ = kHangUpAfterSeconds;
    std::unique_ptr<lws_retry_bo> idlePolicy_;
    // Accepting waits until then after the process ran out of descriptors.
    int64_t acceptPausedUntilMs_ = 0;
    // Accepted connections, and how many each address holds.
    std::map<lws*, Peer> peers_;
    std::map<std::string, int> perAddress_;
    int64_t lastRefusalLogMs_ = -1;
    int refusalsNotLogged_ = 0;
};

// The host's WebSocket server over libwebsockets (no TLS): listens on one port, joins
// each connection's fragments into whole messages, sends text messages, closes a
// connection with a status code and the reason "bye", and reads the connection URL's
// query arguments. Everything runs on the thread that calls Service, which never waits;
// that thread sleeps in its own poll over AppendPollFds and calls Service when one is
// ready or WaitHintMs has passed. The server accepts connections itself and hands them
// to the library, so that it knows every descriptor and decides on each connection
// before its owner hears of it.
//
// Binding: every interface, or 127.0.0.1 when QJ_LOOPBACK_ONLY=1 (SetBindAddress
// overrides both). A message longer than the 12288-byte receive buffer closes that
// connection with status 1009; other connections are not affected.
//
// Every peer is a stranger until it has proven otherwise: the owner marks a connection
// proven (SetProven) once it plays. What strangers hold is bounded per network (an IPv4
// address, or an IPv6 /64 prefix, since one machine may take any number of addresses of
// its prefix) and in all: a network holds at most AdmissionLimits::unprovenPerAddress
// unproven connections at once, and beyond its first one only while the server holds
// fewer than unprovenTotal (so that a network of its own always gets in). A network whose
// members prove themselves while others of it wait has that much more room for those
// waiting: each connection proven for the first time within the last waitMs lets one
// more of them in besides the place it frees (a class behind one NAT address arriving
// together on a slow host keeps coming in as fast as its pupils start playing, while a
// network whose sockets sit idle, and whoever comes after, stays at its bound).
// A connection beyond them waits in its network's lobby: it is read and its handshake
// answered, but its owner hears of it (and of the messages it sent meanwhile, up to
// kMaxLobbyMessages) only when one of its network's unproven connections proves itself
// or goes (a class behind one NAT address comes in waves, none refused). Whoever is
// joining speaks at once (a viewer asks for its play address as soon as its handshake is
// answered); a socket that only holds a place never does. So the network that holds
// fewest unproven connections is served first, and within it those that have spoken,
// oldest first (one that has not spoken gets none of the room its network's players
// earned); while one that has spoken waits, its network's unproven connections that
// have said nothing kFirstWordMs after they were taken are let go
// (MeetingProtocol::kClosePolicy, or hung up before their handshake) to make room, and
// those of any network while the owner takes nobody (AdmissionLimits::places). A
// lobby holds AdmissionLimits::waitingPerAddress: a newcomer to a full one takes the
// place of its oldest connection that has said nothing for kLobbyQuietMs, which is let
// go; one that finds only younger ones waits beyond the bound (kLobbyHeadroom more at
// most) until they have had that long; when all have spoken, the newcomer is refused. No
// connection is closed before it could be read. One that waited
// waitMs, one that comes while the owner takes no members (AdmissionLimits::admitting),
// and one refused for a full lobby is handed over marked IsOverBound, for the owner to
// refuse with its true reason (the share is locked or full, or else
// MeetingProtocol::kCloseNetworkBusy); a network has at most kRefusalsPerAddress of
// these under way, beyond which its oldest one is hung up. Every connection the server
// lets go, hangs up or refuses is said on standard error with its address and rule, one
// line per rule in each RefusalLog::kPeriodMs (with how many more that rule dropped), so
// that a flood cannot fill the log. Proven connections count against
// nothing here (the share's own maximum is the owner's). A handshake that is not whole
// within kHandshakeSeconds is hung up, a connection that stops answering pings is hung
// up, a connection whose unsent replies pass kMaxUnsentBytes is closed with 1008
// (MeetingProtocol::kClosePolicy), and no more connections are taken than the process
// can spare descriptors for (kReservedDescriptors stay for recordings, helper programs
// and libraries).
//
// A plain HTTP request on the port (one that asks for no WebSocket) goes to the join
// page (JoinPageServer) under the same bounds as any connection; its owner never hears
// of it.
//
// With a share identity (SetTlsIdentity) the same port also speaks TLS, with a
// certificate of the share's key: a connection whose first byte opens a TLS handshake
// gets it, any other is served in plain as before (a browser's join page, which cannot
// pin a self-signed key, and older viewers). IsEncrypted tells the two apart.
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LwsLog.h"
#include "OutageTimings.h"
#include "WebSocketServerCallback.h"

class JoinPageServer;
class ShareIdentity;
struct lws_context;
struct lws_retry_bo;

class WebSocketServer {
public:
    static constexpr int kReceiveBufferSize = 12288;
    // What strangers may hold; see the top of this file.
    struct AdmissionLimits {
        // A class of 60 behind one address comes in waves of this many; one network
        // cannot hold more places with sockets that never play.
        int unprovenPerAddress = 24;
        // A whole class arriving at once waits rather than being hung up.
        int waitingPerAddress = 48;
        int unprovenTotal = 256;
        // Below the viewer's own 10 s wait, so that it still reads why it was refused.
        int waitMs = 8000;
        // The owner takes new members now, or may take some soon (its share is not
        // locked, and not full of members that keep their places): when it does not,
        // nobody waits for a place it would only refuse.
        bool admitting = true;
        // How many more members the owner takes now (-1: as many as come). While it
        // takes none, newcomers wait in their lobbies as for their network's room, and a
        // place that frees goes first to the network holding fewest connections. Each
        // connection taken uses one until the owner sets the limits anew.
        int places = -1;
    };
    static constexpr int kHandshakeSeconds = 10;
    // A viewer speaks within milliseconds of its handshake; a member that has said
    // nothing this long after it makes room for one of its network that has spoken.
    static constexpr int kFirstWordMs = 2000;
    // What a connection may say while it waits in the lobby (a viewer says one thing, its
    // request for the play address); beyond it, it is closed with 1008.
    static constexpr int kMaxLobbyMessages = 4;
    // A connection in a lobby is not hung up for a newcomer before it has had this long
    // to speak (a busy PC's viewer may take a while to send its request).
    static constexpr int kLobbyQuietMs = 1000;
    // How many more than its bound a lobby holds while its silent ones are younger.
    static constexpr int kLobbyHeadroom = 12;
    // A refusal goes out within milliseconds of the request it answers; what lingers
    // among them is sockets that never sent one.
    static constexpr int kRefusalsPerAddress = 12;
    // A closed connection whose peer does not take the close frame is hung up after this.
    static constexpr int kCloseSeconds = 5;
    // Without any proof of a live peer (a message, or the answer to a ping) for this
    // long a ping goes out; without one for the second time the connection is hung up
    // (a pupil's laptop closed mid-lesson). A viewer speaks every 5 s, so a pupil whose
    // link drops is hung up 35-40 s into the outage: never before the relay lets the
    // silent viewer go (35 s, its last packet a second before the outage), so a member
    // the relay still serves keeps its place, and a link back within 30 s (a wireless
    // hand-over) finds everything as it was. (A member the relay reports gone at 35 s
    // keeps its place for MeetingHost::kMediaGoneGraceMs, which spans the rest of this.)
    static constexpr int kPingAfterSeconds = OutageTimings::kHostPingAfterMs / 1000;
    static constexpr int kHangUpAfterSeconds = OutageTimings::kHostHangUpMs / 1000;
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

    // The share whose key the port's TLS proves; taken by the next Create (none: plain
    // only). It must outlive the server.
    void SetTlsIdentity(const ShareIdentity* identity) { identity_ = identity; }
    // Whether the connection speaks TLS (false for an unknown handle).
    bool IsEncrypted(lws* connection) const;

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
    // Any time, on the service thread; waiting connections are taken by the new limits
    // in the next Service.
    void SetAdmissionLimits(const AdmissionLimits& limits) { limits_ = limits; }
    const AdmissionLimits& Limits() const { return limits_; }
    // A connection that plays (or has otherwise earned its place) no longer counts
    // against its network's or the server's unproven bound; false counts it again.
    void SetProven(lws* connection, bool proven);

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
    // Accepted connections, and how many may be open at once.
    size_t ConnectionCount() const { return peers_.size(); }
    size_t ConnectionLimit() const { return connectionLimit_; }
    // Accepted connections that wait in a lobby for their network's unproven
    // connections to thin.
    size_t WaitingCount() const { return lobby_.size(); }
    // Unproven connections held now by the network of `address`, and how many it may
    // hold now (see the top).
    int UnprovenFrom(const std::string& address) const;
    int RoomFrom(const std::string& address) const;
    // Handed over past its network's bound on unproven connections: the owner refuses it.
    bool IsOverBound(lws* connection) const;
    // Ms since the peer last proved itself alive (a message, or a pong that carries a
    // payload; its handshake before either), -1 for a handle that is not open. The
    // library's own keep-alive pings are empty, and it hands no empty pong up: a peer
    // that only answers those grows silent here though the library keeps it.
    int64_t SilentForMs(lws* connection) const;
    // The peer is known to be there by other means (the relay hears its media again
    // after an outage): the hang-up counts from now, as after a word of its own. What it
    // says may still be stuck in TCP's back-off after its link dropped, for longer than
    // the link stays up before it drops again. Once per silence of its socket: a socket
    // that answers nothing is hung up in the end whatever its media does
    // (OutageTimings::kHostDeafLimitMs); its next word or pong allows the next. Its
    // silence (SilentForMs) stays its socket's own. False when nothing was restarted.
    bool ConfirmAlive(lws* connection);

    // The protocol's event handler (library events arrive here through a static shim).
    int OnEvent(lws* connection, int reason, void* user, void* in, size_t length);

private:
    // A handshaken connection until the library closes it: its request's arguments, what
    // it is sending and what waits to be sent to it.
    struct Connection {
        std::unique_ptr<char[]> buffer;
        int length = 0;
        bool closing = false;
        std::vector<std::string> arguments;
        std::deque<std::string> unsent;
        size_t unsentBytes = 0;
        std::string path;
        // What it said in the lobby, for its owner once handed over.
        std::vector<std::string> early;
    };
    // One accepted socket from its adoption until the library lets go of it.
    struct Peer {
        int fd = -1;
        std::string address;
        std::string group;
        int64_t acceptedMs = 0;
        bool handshaken = false;
        // A plain HTTP request for the join page was read from it.
        bool pageRequest = false;
        bool killed = false;
        bool proven = false;
        // Handed over past its network's bound, to be refused (IsOverBound).
        bool overBound = false;
        // Its first proof has counted towards its network's progress.
        bool everProven = false;
        // Waiting in its network's lobby (counted there, not yet told to the owner), and
        // since when; whether it sent a whole message meanwhile.
        bool inLobby = false;
        int64_t lobbySinceMs = 0;
        bool spoke = false;
        // Told to the owner, when, and whether it said anything since.
        bool told = false;
        int64_t toldMs = 0;
        bool heard = false;
        // When it last proved itself alive (see SilentForMs), and whether its hang-up was
        // restarted for it since (ConfirmAlive: once per silence).
        int64_t aliveMs = 0;
        bool confirmedSinceAlive = false;
        // Let go or hung up by the server: it counts against nothing any more.
        bool released = false;
        // Set from its handshake until it is closed.
        std::unique_ptr<Connection> open;
    };
    enum class Entry { kUnproven, kLobby, kOverBound };

    void AcceptWaiting();
    // Hands lobby connections over: those out of time or not to be taken (to be
    // refused), then as many as their networks have room for; lets silent members go
    // for those that spoke.
    void TakeWaiting();
    // Tells the owner of a handshaken connection, then what it said in the lobby.
    void Tell(lws* wsi);
    // Moves a lobby connection out of its lobby, to be taken or refused.
    void LeaveLobby(Peer& peer, bool overBound);
    // The owner takes another member now.
    bool Taking() const { return limits_.places != 0; }
    void TakePlace() {
        if (limits_.places > 0) --limits_.places;
    }
    // Makes room in the network's lobby for a newcomer; false when it may not wait
    // there (everyone in it has spoken).
    bool MakeLobbyRoom(const std::string& group, int64_t now);
    // Brings lobbies that hold more than their bound back to it, with those that have
    // said nothing for kLobbyQuietMs.
    void TrimLobbies(int64_t now);
    // Keeps the network's refusals under way within their bound.
    void BoundRefusals(const std::string& group);
    // Lets go (code) or hangs up (code 0) a connection and stops counting it.
    void Release(lws* wsi, int code, const char* why);
    void LetSilentMembersGo(int64_t now);
    // `waited`: for a connection that waited its turn, which may use its network's room
    // from recent progress; a newcomer is held to the bound itself.
    bool HasRoomForUnproven(const std::string& group, bool waited) const;
    // Unproven connections the network may hold now: the bound and its recent progress.
    int RoomFor(const std::string& group) const;
    // Forgets progress older than the time a connection may wait.
    void ForgetOldProofs(int64_t now);
    // Hands an accepted socket to the library; false when the library closed it.
    bool Adopt(int fd, const std::string& address, const std::string& group, Entry entry);
    // Ms until the first lobby connection runs out of time or a silent member is due to
    // make room (0 when one can be taken now), -1 with nobody waiting.
    int WaitingHintMs(int64_t now) const;
    // The network's handed-over unproven connections that have said nothing for
    // kFirstWordMs, oldest first.
    std::vector<lws*> SilentMembers(const std::string& group, int64_t now) const;
    void ForgetPeer(lws* wsi);
    // The peer of wsi while it is open (handshaken, not yet closed), else null.
    Peer* OpenPeer(lws* wsi);
    const Peer* OpenPeer(lws* wsi) const;
    bool HasOpenPeers() const;
    void WriteNext(lws* wsi, Connection& connection);
    void DropLateHandshakes();

    WebSocketServerCallback* callback_;
    const ShareIdentity* identity_ = nullptr;
    // The TLS context took the share's certificate and key.
    bool tlsReady_ = false;
    lws_context* context_ = nullptr;
    std::string bindAddress_;
    std::vector<unsigned char> sendBuffer_;
    int listenFd_ = -1;
    size_t connectionLimit_ = 0;
    AdmissionLimits limits_;
    int pingAfterSeconds_ = kPingAfterSeconds;
    int hangUpAfterSeconds_ = kHangUpAfterSeconds;
    std::unique_ptr<lws_retry_bo> idlePolicy_;
    // Accepting waits until then after the process ran out of descriptors.
    int64_t acceptPausedUntilMs_ = 0;
    // Connections handed to the library, and how many unproven ones each network holds.
    std::map<lws*, Peer> peers_;
    std::map<std::string, int> unprovenPerGroup_;
    int unprovenTotal_ = 0;
    // When each network's connections proved themselves for the first time while others
    // of it waited, oldest first, within the last waitMs.
    std::map<std::string, std::deque<int64_t>> proofsPerGroup_;
    // Connections in a lobby, oldest first, and how many each network has there; how
    // many each network has handed over past its bound and not yet gone.
    std::list<lws*> lobby_;
    std::map<std::string, int> lobbyPerGroup_;
    std::map<std::string, int> overBoundPerGroup_;
    RefusalLog refusals_;
    bool destroying_ = false;  // every connection goes with the server: none is dropped
    std::unique_ptr<JoinPageServer> page_;
};

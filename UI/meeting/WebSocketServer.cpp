#include "WebSocketServer.h"

#include <arpa/inet.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "DescriptorLimit.h"
#include "JoinPageServer.h"
#include "LwsLog.h"
#include "MeetingProtocol.h"
#include "NetPolicy.h"
#include "PeerAddress.h"
#include "ShareIdentity.h"
#include "TimeUtil.h"

namespace {

const size_t kArgumentLimit = 1024;
// While connections exist the library's timers (handshake, ping, close) count in whole
// seconds, so looking in once a second keeps them on time.
const int kTimerGranularityMs = 1000;
// With the process out of descriptors, accepting rests this long instead of failing
// again at once.
const int64_t kAcceptPauseMs = 1000;
// Connections taken per service step, so that a flood cannot keep the step from the
// connections already there.
const int kAcceptsPerStep = 64;

// The library keeps a close reason in the buffer its keep-alive pings write their
// payload (a time stamp) into, and writes the close frame a service step or two later:
// a ping falling due in between replaced the status code, and a removed member read a
// broken code instead of its removal. A connection being closed needs no keep-alive
// ping: proof of life is taken as given, which puts the next ping kPingAfterSeconds
// away, past the kCloseSeconds within which the close frame goes out or the
// connection is hung up.
void KeepPingsOffTheCloseReason(lws* wsi) { lws_validity_confirmed(wsi); }

int EventShim(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    lws_context* context = lws_get_context(wsi);
    auto* server = context ? static_cast<WebSocketServer*>(lws_context_user(context)) : nullptr;
    if (!server) {
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
    return server->OnEvent(wsi, int(reason), user, in, len);
}

const lws_protocols kProtocols[] = {
    {"ws", &EventShim, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

std::string DefaultBindAddress() {
    return NetPolicy::LoopbackOnly() ? "127.0.0.1" : "";
}

// Connections the server may hold: what the process can spare, never its whole limit.
size_t ConnectionLimitNow() {
    const uint64_t soft = DescriptorLimit::Soft();
    const uint64_t reserve = WebSocketServer::kReservedDescriptors;
    uint64_t limit = soft > 2 * reserve ? soft - reserve : soft / 2;
    limit = std::min<uint64_t>(limit, WebSocketServer::kMaxConnections);
    return size_t(std::max<uint64_t>(limit, 16));
}

// A listening TCP socket on the port: IPv4 and IPv6 on every interface when address is
// empty, else on that address alone. -1 when the port is taken or the address is bad.
int ListeningSocket(const std::string& address, uint16_t port) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (address.empty()) {
        auto* any = reinterpret_cast<sockaddr_in6*>(&storage);
        any->sin6_family = AF_INET6;
        any->sin6_port = htons(port);
        any->sin6_addr = in6addr_any;
        size = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            size = sizeof(sockaddr_in);
        } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            size = sizeof(sockaddr_in6);
        } else {
            return -1;
        }
    }
    int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && address.empty() && errno == EAFNOSUPPORT) {
        // No IPv6 on this machine: every IPv4 interface then.
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        storage = sockaddr_storage{};
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        size = sizeof(sockaddr_in);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (storage.ss_family == AF_INET6 && address.empty()) {
        int zero = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

WebSocketServer::WebSocketServer(WebSocketServerCallback* callback)
    : callback_(callback), bindAddress_(DefaultBindAddress()), page_(std::make_unique<JoinPageServer>()) {}

WebSocketServer::~WebSocketServer() {
    destroying_ = true;
    if (context_) {
        lws_context_destroy(context_);
        context_ = nullptr;
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
    }
    lobby_.clear();
    lobbyPerGroup_.clear();
    overBoundPerGroup_.clear();
    peers_.clear();
    unprovenPerGroup_.clear();
    unprovenTotal_ = 0;
    proofsPerGroup_.clear();
}

bool WebSocketServer::Create(uint16_t port) {
    if (context_) {
        return true;
    }
    // The server listens itself and hands each connection to the library: the library's
    // own listener would take connections from anyone, and keep trying without pause
    // once the process is out of descriptors.
    listenFd_ = ListeningSocket(bindAddress_, port);
    if (listenFd_ < 0) {
        return false;
    }
    LwsLogInit();
    connectionLimit_ = ConnectionLimitNow();
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof(info));
    info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    info.protocols = kProtocols;
    info.user = this;
    info.pt_serv_buf_size = 32768;
    info.gid = -1;
    info.uid = -1;
    // Room for every connection taken and the library's own descriptors.
    info.fd_limit_per_thread = unsigned(connectionLimit_ + 32);
    info.timeout_secs = kHandshakeSeconds;
    info.timeout_secs_ah_idle = kHandshakeSeconds;
    // Pings after pingAfterSeconds_ without proof of a live peer, hangs up after
    // hangUpAfterSeconds_. Only the idle parts of this policy apply to server connections.
    idlePolicy_ = std::make_unique<lws_retry_bo_t>(
        lws_retry_bo_t{nullptr, 0, 0, uint16_t(pingAfterSeconds_), uint16_t(hangUpAfterSeconds_), 0});
    info.retry_and_idle_policy = idlePolicy_.get();
    if (identity_ && identity_->Valid()) {
        // The certificate goes in at LWS_CALLBACK_OPENSSL_LOAD_EXTRA_SERVER_VERIFY_CERTS:
        // the key never leaves memory. A connection that opens with anything but a TLS
        // handshake is served in plain.
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_CREATE_VHOST_SSL_CTX |
                        LWS_SERVER_OPTION_ALLOW_NON_SSL_ON_SSL_PORT | LWS_SERVER_OPTION_ALLOW_HTTP_ON_HTTPS_LISTENER;
        // WebSockets and the page speak HTTP/1.1 only.
        info.alpn = "http/1.1";
        tlsReady_ = false;
    }
    context_ = lws_create_context(&info);
    if (context_ && identity_ && identity_->Valid() && !tlsReady_) {
        // A share whose key the port cannot prove would leave its viewers unable to
        // join it again: it does not start.
        LwsLog(LLL_ERR, "the share's certificate could not be set up\n");
        lws_context_destroy(context_);
        context_ = nullptr;
    }
    if (!context_) {
        close(listenFd_);
        listenFd_ = -1;
    }
    return context_ != nullptr;
}

uint16_t WebSocketServer::CreateOnFirstFreePort(uint16_t first, uint16_t last) {
    for (uint32_t port = first; port <= last; ++port) {
        if (Create(uint16_t(port))) {
            return uint16_t(port);
        }
    }
    return 0;
}

bool WebSocketServer::Send(lws* connection, const std::string& text) {
    // A handle the library has already closed points to freed memory: never touch it.
    if (!context_ || !connection) {
        return false;
    }
    Peer* peer = OpenPeer(connection);
    if (!peer || peer->open->closing) {
        return false;
    }
    Connection& state = *peer->open;
    state.unsentBytes += text.size();
    if (state.unsentBytes > kMaxUnsentBytes) {
        // The replies are not read: keeping them, and logging each one that cannot go,
        // would cost the host memory and its log without end.
        LwsLog(LLL_USER, "viewer %s leaves %zu bytes of replies unread, closed\n", peer->address.c_str(),
               state.unsentBytes);
        state.unsent.clear();
        state.unsentBytes = 0;
        Close(connection, MeetingProtocol::kClosePolicy);
        // A peer that does not read would never take the close frame either.
        lws_set_timeout(connection, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
        return false;
    }
    state.unsent.push_back(text);
    // Written when the socket can take it: a write into a full socket would be kept by
    // the library without bound.
    lws_callback_on_writable(connection);
    return true;
}

void WebSocketServer::WriteNext(lws* wsi, Connection& connection) {
    if (connection.unsent.empty() || lws_send_pipe_choked(wsi)) {
        if (!connection.unsent.empty()) lws_callback_on_writable(wsi);
        return;
    }
    const std::string& text = connection.unsent.front();
    sendBuffer_.resize(LWS_PRE + text.size());
    std::memcpy(sendBuffer_.data() + LWS_PRE, text.data(), text.size());
    // What the socket cannot take now the library keeps (one message at most, as the
    // next is written only once it is gone) and sends in later service steps.
    lws_write(wsi, sendBuffer_.data() + LWS_PRE, text.size(), LWS_WRITE_TEXT);
    connection.unsentBytes -= text.size();
    connection.unsent.pop_front();
    if (!connection.unsent.empty()) lws_callback_on_writable(wsi);
}

void WebSocketServer::Close(lws* connection, int code) {
    if (!context_ || !connection) {
        return;
    }
    Peer* peer = OpenPeer(connection);
    if (!peer || peer->open->closing) {
        return;
    }
    peer->open->closing = true;
    KeepPingsOffTheCloseReason(connection);
    lws_close_reason(connection, lws_close_status(code), reinterpret_cast<unsigned char*>(const_cast<char*>("bye")),
                     3);
    lws_callback_on_writable(connection);
    // The close frame waits for the socket to take it; a peer that reads nothing never
    // lets it, and is hung up instead.
    lws_set_timeout(connection, PENDING_TIMEOUT_CLOSE_SEND, kCloseSeconds);
}

void WebSocketServer::CloseAll(int code, int waitMs) {
    if (!context_) {
        return;
    }
    // Whoever comes now is refused at once instead of being taken and dropped.
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
    }
    std::vector<lws*> open;
    for (const auto& entry : peers_) {
        if (entry.second.open) open.push_back(entry.first);
    }
    for (lws* connection : open) {
        Close(connection, code);
    }
    const int64_t deadline = NowMs() + waitMs;
    std::vector<pollfd> fds;
    while (HasOpenPeers()) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) {
            break;
        }
        fds.clear();
        AppendPollFds(&fds);
        poll(fds.data(), nfds_t(fds.size()), int(std::min<int64_t>(left, 20)));
        if (!Service(0)) {
            break;
        }
    }
}

std::string WebSocketServer::GetQueryValue(lws* connection, const std::string& name) {
    if (!context_ || !connection) {
        return std::string();
    }
    const Peer* peer = OpenPeer(connection);
    return peer ? MeetingProtocol::QueryValue(peer->open->arguments, name) : std::string();
}

std::string WebSocketServer::GetUrlArg(lws* connection, const std::string& name) {
    std::string value = GetQueryValue(connection, name);
    return value.empty() ? value : "=" + value;
}

std::string WebSocketServer::PeerAddress(lws* connection) const {
    const Peer* peer = OpenPeer(connection);
    return peer ? peer->address : std::string();
}

int64_t WebSocketServer::SilentForMs(lws* connection) const {
    const Peer* peer = OpenPeer(connection);
    return peer ? std::max<int64_t>(0, NowMs() - peer->aliveMs) : -1;
}

bool WebSocketServer::ConfirmAlive(lws* connection) {
    Peer* peer = OpenPeer(connection);
    // A closing connection keeps its pings off by itself (KeepPingsOffTheCloseReason).
    if (!peer || peer->open->closing || peer->confirmedSinceAlive) return false;
    peer->confirmedSinceAlive = true;
    lws_validity_confirmed(connection);
    return true;
}

WebSocketServer::Peer* WebSocketServer::OpenPeer(lws* wsi) {
    const auto peer = peers_.find(wsi);
    return peer != peers_.end() && peer->second.open ? &peer->second : nullptr;
}

const WebSocketServer::Peer* WebSocketServer::OpenPeer(lws* wsi) const {
    const auto peer = peers_.find(wsi);
    return peer != peers_.end() && peer->second.open ? &peer->second : nullptr;
}

bool WebSocketServer::HasOpenPeers() const {
    return std::any_of(peers_.begin(), peers_.end(), [](const auto& entry) { return entry.second.open != nullptr; });
}

bool WebSocketServer::Service(int timeoutMs) {
    if (!context_) {
        return false;
    }
    ForgetOldProofs(NowMs());
    // Those already waiting go before newcomers.
    TakeWaiting();
    AcceptWaiting();
    // Any other time-out makes this library version block for up to 30 s without events.
    const bool ok = lws_service(context_, -1) >= 0;
    DropLateHandshakes();
    return ok;
}

namespace {

int CountOf(const std::map<std::string, int>& counts, const std::string& key) {
    const auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

void Lower(std::map<std::string, int>* counts, const std::string& key) {
    auto it = counts->find(key);
    if (it != counts->end() && --it->second <= 0) {
        counts->erase(it);
    }
}

}  // namespace

bool WebSocketServer::HasRoomForUnproven(const std::string& group, bool waited) const {
    // A network's first connection is always taken: however many others crowd the
    // server, a pupil from a network of its own gets in at once.
    const int held = CountOf(unprovenPerGroup_, group);
    const int room = waited ? RoomFor(group) : limits_.unprovenPerAddress;
    return held == 0 || (held < room && unprovenTotal_ < limits_.unprovenTotal);
}

int WebSocketServer::RoomFor(const std::string& group) const {
    // Only a connection that plays earns its network more room, and only once: sockets
    // that never play cannot, and one player offering again and again cannot either.
    // The room is for those of the network that waited meanwhile (the rest of a class
    // that arrived together), never for newcomers after it.
    const auto proofs = proofsPerGroup_.find(group);
    return limits_.unprovenPerAddress + (proofs == proofsPerGroup_.end() ? 0 : int(proofs->second.size()));
}

void WebSocketServer::ForgetOldProofs(int64_t now) {
    const int64_t oldest = now - limits_.waitMs;
    for (auto it = proofsPerGroup_.begin(); it != proofsPerGroup_.end();) {
        std::deque<int64_t>& times = it->second;
        while (!times.empty() && times.front() <= oldest) times.pop_front();
        it = times.empty() ? proofsPerGroup_.erase(it) : std::next(it);
    }
}

bool WebSocketServer::Adopt(int fd, const std::string& address, const std::string& group, Entry entry) {
    lws* wsi = lws_adopt_socket(context_, fd);
    if (!wsi) {
        return false;  // the library has closed it
    }
    Peer peer;
    peer.fd = fd;
    peer.address = address;
    peer.group = group;
    peer.acceptedMs = NowMs();
    Peer& stored = peers_[wsi] = std::move(peer);
    switch (entry) {
    case Entry::kUnproven:
        ++unprovenPerGroup_[group];
        ++unprovenTotal_;
        break;
    case Entry::kLobby:
        stored.inLobby = true;
        stored.lobbySinceMs = stored.acceptedMs;
        lobby_.push_back(wsi);
        ++lobbyPerGroup_[group];
        break;
    case Entry::kOverBound:
        stored.overBound = true;
        ++overBoundPerGroup_[group];
        break;
    }
    return true;
}

void WebSocketServer::AcceptWaiting() {
    const int64_t now = NowMs();
    if (listenFd_ < 0 || now < acceptPausedUntilMs_) {
        return;
    }
    for (int turn = 0; turn < kAcceptsPerStep && ConnectionCount() < connectionLimit_; ++turn) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                acceptPausedUntilMs_ = now + kAcceptPauseMs;
                refusals_.Refused("connection", "", "the process has no descriptor left");
            }
            return;
        }
        const std::string text = PeerAddress::Text(reinterpret_cast<sockaddr*>(&address), size);
        const std::string group = PeerAddress::Group(text);
        if (!limits_.admitting) {
            // Nobody waits for a place the owner would only refuse: it says why at once.
            if (Adopt(fd, text, group, Entry::kOverBound)) BoundRefusals(group);
            continue;
        }
        const int waiting = CountOf(lobbyPerGroup_, group);
        if (waiting == 0 && Taking() && HasRoomForUnproven(group, false)) {
            if (Adopt(fd, text, group, Entry::kUnproven)) TakePlace();
            continue;
        }
        if (waiting >= limits_.waitingPerAddress && !MakeLobbyRoom(group, now)) {
            // Everyone waiting has spoken: this one is read and told why.
            refusals_.Refused("connection", text, "its network's lobby is full of connections that are joining");
            if (Adopt(fd, text, group, Entry::kOverBound)) BoundRefusals(group);
            continue;
        }
        Adopt(fd, text, group, Entry::kLobby);
    }
}

bool WebSocketServer::MakeLobbyRoom(const std::string& group, int64_t now) {
    // The oldest first: one that has not spoken kLobbyQuietMs after it came has had its
    // chance. A younger one may be a pupil whose request is on its way: the lobby holds
    // a few more for the moment (kLobbyHeadroom) rather than hang up a pupil because one
    // that was hung up came back at once.
    const bool crowded = CountOf(lobbyPerGroup_, group) >= limits_.waitingPerAddress + kLobbyHeadroom;
    for (lws* wsi : lobby_) {
        const Peer& peer = peers_.at(wsi);
        if (peer.group != group || peer.spoke) {
            continue;
        }
        if (now - peer.lobbySinceMs < kLobbyQuietMs && !crowded) {
            return true;
        }
        Release(wsi, peer.open ? MeetingProtocol::kClosePolicy : 0,
                "it said nothing while its network's lobby was full");
        return true;
    }
    // Everyone waiting is joining.
    return false;
}

void WebSocketServer::TrimLobbies(int64_t now) {
    std::vector<lws*> quiet;
    std::map<std::string, int> over;
    for (const auto& entry : lobbyPerGroup_) {
        if (entry.second > limits_.waitingPerAddress) over[entry.first] = entry.second - limits_.waitingPerAddress;
    }
    if (over.empty()) {
        return;
    }
    for (lws* wsi : lobby_) {
        const Peer& peer = peers_.at(wsi);
        auto it = over.find(peer.group);
        if (it == over.end() || it->second == 0 || peer.spoke || now - peer.lobbySinceMs < kLobbyQuietMs) {
            continue;
        }
        --it->second;
        quiet.push_back(wsi);
    }
    for (lws* wsi : quiet) {
        Release(wsi, peers_.at(wsi).open ? MeetingProtocol::kClosePolicy : 0,
                "it said nothing while its network's lobby was full");
    }
}

void WebSocketServer::BoundRefusals(const std::string& group) {
    while (CountOf(overBoundPerGroup_, group) > kRefusalsPerAddress) {
        lws* oldest = nullptr;
        int64_t oldestMs = 0;
        for (const auto& entry : peers_) {
            const Peer& peer = entry.second;
            if (peer.group == group && peer.overBound && !peer.released &&
                (!oldest || peer.acceptedMs < oldestMs)) {
                oldest = entry.first;
                oldestMs = peer.acceptedMs;
            }
        }
        if (!oldest) {
            return;
        }
        // Read and refused already, or silent since: its refusal has had its time.
        Release(oldest, 0, "its network has its most refusals under way");
    }
}

void WebSocketServer::Release(lws* wsi, int code, const char* why) {
    auto it = peers_.find(wsi);
    if (it == peers_.end() || it->second.released) {
        return;
    }
    Peer& peer = it->second;
    peer.released = true;
    if (peer.inLobby) {
        lobby_.remove(wsi);
        Lower(&lobbyPerGroup_, peer.group);
        peer.inLobby = false;
    } else if (peer.overBound) {
        Lower(&overBoundPerGroup_, peer.group);
    } else if (!peer.proven) {
        Lower(&unprovenPerGroup_, peer.group);
        --unprovenTotal_;
    }
    refusals_.Refused("connection", peer.address, why);
    if (code != 0 && peer.open && !peer.open->closing) {
        Close(wsi, code);
    } else if (!peer.open || !peer.open->closing) {
        peer.killed = true;
        lws_set_timeout(wsi, PENDING_TIMEOUT_HOLDING_AH, LWS_TO_KILL_ASYNC);
    }
}

void WebSocketServer::LeaveLobby(Peer& peer, bool overBound) {
    for (auto it = lobby_.begin(); it != lobby_.end(); ++it) {
        if (&peers_.at(*it) == &peer) {
            lobby_.erase(it);
            break;
        }
    }
    Lower(&lobbyPerGroup_, peer.group);
    peer.inLobby = false;
    if (overBound) {
        peer.overBound = true;
        ++overBoundPerGroup_[peer.group];
    } else {
        ++unprovenPerGroup_[peer.group];
        ++unprovenTotal_;
    }
}

void WebSocketServer::Tell(lws* wsi) {
    auto it = peers_.find(wsi);
    if (it == peers_.end() || it->second.told || !it->second.open) {
        return;
    }
    Peer& peer = it->second;
    peer.told = true;
    peer.toldMs = NowMs();
    std::vector<std::string> early;
    early.swap(peer.open->early);
    peer.heard = !early.empty();
    const std::string path = peer.open->path;
    if (!callback_) {
        return;
    }
    callback_->OnConnected(wsi, path);
    // The owner may have refused it; what it said still arrives in order, and the owner
    // ignores what a connection it did not take says.
    for (std::string& message : early) {
        if (!OpenPeer(wsi)) {
            break;
        }
        callback_->OnMessage(wsi, std::move(message));
    }
}

namespace {

// Holds an unproven place and has said nothing: handed over and silent since, or taken
// and not even through its handshake yet.
template <typename Peer>
bool IsSilentMember(const Peer& peer) {
    if (peer.inLobby || peer.proven || peer.overBound || peer.released) return false;
    if (!peer.handshaken) return !peer.killed;
    return peer.told && !peer.heard && peer.open && !peer.open->closing;
}

// Since when a silent member has said nothing.
template <typename Peer>
int64_t SilentSinceMs(const Peer& peer) {
    return peer.told ? peer.toldMs : peer.acceptedMs;
}

}  // namespace

std::vector<lws*> WebSocketServer::SilentMembers(const std::string& group, int64_t now) const {
    std::vector<std::pair<int64_t, lws*>> silent;
    for (const auto& entry : peers_) {
        const Peer& peer = entry.second;
        if (peer.group == group && IsSilentMember(peer) && now - SilentSinceMs(peer) >= kFirstWordMs) {
            silent.emplace_back(SilentSinceMs(peer), entry.first);
        }
    }
    std::sort(silent.begin(), silent.end());
    std::vector<lws*> out;
    for (const auto& entry : silent) out.push_back(entry.second);
    return out;
}

void WebSocketServer::LetSilentMembersGo(int64_t now) {
    // One for each of its network that spoke while it waits, when its network has no
    // room; one of any network for each, when the owner takes nobody now.
    std::map<std::string, int> speaking;
    int speakingAll = 0;
    for (lws* wsi : lobby_) {
        const Peer& peer = peers_.at(wsi);
        if (peer.spoke) {
            ++speaking[peer.group];
            ++speakingAll;
        }
    }
    if (speakingAll > 0 && !Taking()) {
        std::vector<std::pair<int64_t, lws*>> silent;
        for (const auto& entry : peers_) {
            if (IsSilentMember(entry.second) && now - SilentSinceMs(entry.second) >= kFirstWordMs) {
                silent.emplace_back(SilentSinceMs(entry.second), entry.first);
            }
        }
        std::sort(silent.begin(), silent.end());
        for (size_t i = 0; i < silent.size() && int(i) < speakingAll; ++i) {
            Release(silent[i].second, MeetingProtocol::kClosePolicy, "it said nothing while others were joining a full share");
        }
        return;
    }
    for (const auto& entry : speaking) {
        if (HasRoomForUnproven(entry.first, true)) {
            continue;
        }
        const std::vector<lws*> silent = SilentMembers(entry.first, now);
        const size_t count = std::min(silent.size(), size_t(entry.second));
        for (size_t i = 0; i < count; ++i) {
            Release(silent[i], MeetingProtocol::kClosePolicy, "it said nothing while others of its network were joining");
        }
    }
}

void WebSocketServer::TakeWaiting() {
    if (lobby_.empty() || !context_) {
        return;
    }
    const int64_t now = NowMs();
    TrimLobbies(now);
    // Handed over to be refused, while there is still time for the viewer to read why;
    // at once when the owner takes nobody now. One whose network has room now (its
    // members started playing at the last moment) is taken below instead.
    std::vector<lws*> refused;
    for (lws* wsi : lobby_) {
        const Peer& peer = peers_.at(wsi);
        if (limits_.admitting && (now - peer.lobbySinceMs < limits_.waitMs ||
                                  (peer.open && Taking() && HasRoomForUnproven(peer.group, peer.spoke)))) {
            continue;
        }
        refused.push_back(wsi);
        if (int(refused.size()) == kAcceptsPerStep) {
            break;
        }
    }
    for (lws* wsi : refused) {
        Peer& peer = peers_.at(wsi);
        LeaveLobby(peer, true);
        const std::string group = peer.group;
        if (peer.open) Tell(wsi);
        BoundRefusals(group);
    }
    LetSilentMembersGo(now);
    // The network holding fewest unproven connections first, so that a flood from one
    // network keeps nobody else waiting; within a network, those that spoke first, then
    // the oldest. One whose handshake is not whole yet is taken once it is. The room a
    // network's players earned is for those of it that are joining: one that has said
    // nothing is taken only within the bound itself. Between networks that hold as
    // many unproven ones, the one holding fewest connections in all goes first: a full
    // share's freed place goes to a network that has none before one that has them all.
    std::map<std::string, int> handed;
    if (!lobby_.empty() && Taking()) {
        for (const auto& entry : peers_) {
            const Peer& peer = entry.second;
            if (peer.told && !peer.overBound && !peer.released && peer.open) ++handed[peer.group];
        }
    }
    for (int taken = 0; taken < kAcceptsPerStep && Taking(); ++taken) {
        lws* best = nullptr;
        const Peer* bestPeer = nullptr;
        std::pair<int, int> bestHeld;
        for (lws* wsi : lobby_) {
            const Peer& peer = peers_.at(wsi);
            if (!peer.open || !HasRoomForUnproven(peer.group, peer.spoke)) {
                continue;
            }
            const std::pair<int, int> held(CountOf(unprovenPerGroup_, peer.group), CountOf(handed, peer.group));
            if (bestPeer && (held > bestHeld || (held == bestHeld && (bestPeer->spoke || !peer.spoke)))) {
                continue;
            }
            best = wsi;
            bestPeer = &peer;
            bestHeld = held;
        }
        if (!best) {
            break;
        }
        Peer& peer = peers_.at(best);
        LeaveLobby(peer, false);
        ++handed[peer.group];
        TakePlace();
        Tell(best);
    }
}

int WebSocketServer::WaitingHintMs(int64_t now) const {
    int64_t hint = -1;
    const auto sooner = [&hint](int64_t ms) {
        if (hint < 0 || ms < hint) hint = std::max<int64_t>(0, ms);
    };
    std::map<std::string, bool> speaking;
    for (lws* wsi : lobby_) {
        const Peer& peer = peers_.at(wsi);
        if (!limits_.admitting || (peer.open && Taking() && HasRoomForUnproven(peer.group, peer.spoke))) {
            return 0;
        }
        sooner(peer.lobbySinceMs + limits_.waitMs - now);
        if (peer.spoke) speaking[peer.group] = true;
    }
    // A member that says nothing is let go for one that spoke once its time is up.
    for (const auto& entry : peers_) {
        const Peer& peer = entry.second;
        if (IsSilentMember(peer) && (!Taking() ? !speaking.empty()
                                               : speaking.count(peer.group) && !HasRoomForUnproven(peer.group, true))) {
            sooner(SilentSinceMs(peer) + kFirstWordMs - now);
        }
    }
    return int(hint);
}

void WebSocketServer::SetProven(lws* connection, bool proven) {
    auto peer = peers_.find(connection);
    if (peer == peers_.end() || peer->second.overBound || peer->second.released || peer->second.inLobby ||
        peer->second.proven == proven) {
        return;
    }
    peer->second.proven = proven;
    if (proven) {
        Lower(&unprovenPerGroup_, peer->second.group);
        --unprovenTotal_;
        if (!peer->second.everProven) {
            peer->second.everProven = true;
            const std::string& group = peer->second.group;
            if (CountOf(lobbyPerGroup_, group) > 0) {
                proofsPerGroup_[group].push_back(NowMs());
            }
        }
    } else {
        ++unprovenPerGroup_[peer->second.group];
        ++unprovenTotal_;
    }
}

int WebSocketServer::UnprovenFrom(const std::string& address) const {
    return CountOf(unprovenPerGroup_, PeerAddress::Group(address));
}

int WebSocketServer::RoomFrom(const std::string& address) const { return RoomFor(PeerAddress::Group(address)); }

bool WebSocketServer::IsOverBound(lws* connection) const {
    const auto peer = peers_.find(connection);
    return peer != peers_.end() && peer->second.overBound;
}

void WebSocketServer::ForgetPeer(lws* wsi) {
    auto peer = peers_.find(wsi);
    if (peer == peers_.end()) {
        return;
    }
    // The library hangs up a socket that has sent nothing for as long as a handshake may
    // take (before DropLateHandshakes sees it, at times): said as the server's own drop.
    const Peer& gone = peer->second;
    if (!destroying_ && !gone.handshaken && !gone.pageRequest && !gone.killed && !gone.released &&
        NowMs() - gone.acceptedMs >= int64_t(kHandshakeSeconds) * 1000 - 1000) {
        refusals_.Refused("connection", gone.address, "it sent no whole request in time");
    }
    if (peer->second.released) {
        // Counted out already.
    } else if (peer->second.inLobby) {
        lobby_.remove(wsi);
        Lower(&lobbyPerGroup_, peer->second.group);
    } else if (peer->second.overBound) {
        Lower(&overBoundPerGroup_, peer->second.group);
    } else if (!peer->second.proven) {
        Lower(&unprovenPerGroup_, peer->second.group);
        --unprovenTotal_;
    }
    peers_.erase(peer);
}

void WebSocketServer::AppendPollFds(std::vector<pollfd>* fds) const {
    if (listenFd_ >= 0 && ConnectionCount() < connectionLimit_ && NowMs() >= acceptPausedUntilMs_) {
        fds->push_back(pollfd{listenFd_, POLLIN, 0});
    }
    for (const auto& entry : peers_) {
        lws* wsi = entry.first;
        short events = POLLIN;
        const Connection* open = entry.second.open.get();
        if ((open && (open->closing || !open->unsent.empty())) || lws_partial_buffered(wsi)) {
            events |= POLLOUT;
        }
        fds->push_back(pollfd{entry.second.fd, events, 0});
    }
}

int WebSocketServer::WaitHintMs() {
    if (!context_) {
        return -1;
    }
    if (lws_service_adjust_timeout(context_, 1, 0) == 0) {
        return 0;
    }
    int hint = peers_.empty() ? -1 : kTimerGranularityMs;
    const int64_t now = NowMs();
    const auto sooner = [&hint](int ms) {
        if (ms >= 0 && (hint < 0 || ms < hint)) hint = ms;
    };
    if (acceptPausedUntilMs_ > now) {
        sooner(int(acceptPausedUntilMs_ - now));
    }
    sooner(WaitingHintMs(now));
    return hint;
}

void WebSocketServer::DropLateHandshakes() {
    // The library's own handshake time-out starts again with every header byte, so a
    // peer trickling its request would hold its socket for as long as it liked.
    const int64_t deadline = NowMs() - int64_t(kHandshakeSeconds) * 1000;
    std::vector<lws*> late;
    for (auto& entry : peers_) {
        Peer& peer = entry.second;
        if (!peer.handshaken && !peer.killed && peer.acceptedMs <= deadline) {
            peer.killed = true;
            late.push_back(entry.first);
            // Said, a line per rule and period at most: a pupil whose page or join hangs
            // for a while is seen to have been hung up here, and why.
            refusals_.Refused(peer.pageRequest ? "page request" : "connection", peer.address,
                              peer.pageRequest ? "its page was not read in time"
                              : peer.inLobby   ? "its handshake was not whole in time, in its network's lobby"
                              : peer.overBound ? "its handshake was not whole in time, past its network's bound"
                                               : "its handshake was not whole in time");
        }
    }
    // Outside the library's service step, so closing at once is safe.
    for (lws* wsi : late) {
        lws_set_timeout(wsi, PENDING_TIMEOUT_HOLDING_AH, LWS_TO_KILL_SYNC);
    }
}

bool WebSocketServer::IsEncrypted(lws* connection) const {
    return connection && peers_.count(connection) && lws_is_ssl(connection);
}

int WebSocketServer::OnEvent(lws* wsi, int reason, void* user, void* in, size_t length) {
    switch (reason) {
    case LWS_CALLBACK_OPENSSL_LOAD_EXTRA_SERVER_VERIFY_CERTS: {
        // The TLS context is made: it presents the share's certificate and proves its key.
        auto* tls = static_cast<SSL_CTX*>(user);
        const std::string& certificate = identity_ ? identity_->Certificate() : std::string();
        tlsReady_ = tls && !certificate.empty() &&
                    SSL_CTX_use_certificate_ASN1(tls, int(certificate.size()),
                                                 reinterpret_cast<const unsigned char*>(certificate.data())) == 1 &&
                    SSL_CTX_use_PrivateKey(tls, identity_->KeyHandle()) == 1 && SSL_CTX_check_private_key(tls) == 1;
        if (tls) SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION);
        return tlsReady_ ? 0 : -1;
    }

    case LWS_CALLBACK_PROTOCOL_INIT:
        LwsLog(LLL_USER, "LWS_CALLBACK_PROTOCOL_INIT\n");
        return 0;

    case LWS_CALLBACK_WSI_DESTROY:
        page_->Forget(wsi);
        ForgetPeer(wsi);
        return 0;

    case LWS_CALLBACK_HTTP:
        // Only from sockets the server adopted; the request's time and size are bounded
        // as a handshake's are.
        {
            const auto peer = peers_.find(wsi);
            if (peer == peers_.end()) return -1;
            peer->second.pageRequest = true;
        }
        return page_->OnRequest(wsi);

    case LWS_CALLBACK_HTTP_WRITEABLE:
        return page_->OnWritable(wsi);

    case LWS_CALLBACK_CLOSED_HTTP:
        page_->Forget(wsi);
        return 0;

    case LWS_CALLBACK_ESTABLISHED: {
        auto peer = peers_.find(wsi);
        if (peer == peers_.end()) {
            return -1;  // every socket served is one the server adopted
        }
        auto connection = std::make_unique<Connection>();
        connection->buffer.reset(new char[kReceiveBufferSize]);
        // The request's headers are gone after this event: keep the arguments now.
        char argument[kArgumentLimit];
        for (int index = 0;; ++index) {
            int n = lws_hdr_copy_fragment(wsi, argument, int(sizeof(argument)), WSI_TOKEN_HTTP_URI_ARGS, index);
            if (n < 0) {
                break;
            }
            connection->arguments.emplace_back(argument, size_t(n));
        }
        char path[1024] = {0};
        int pathLength = lws_hdr_copy(wsi, path, int(sizeof(path)), WSI_TOKEN_GET_URI);
        connection->path.assign(path, size_t(pathLength > 0 ? pathLength : 0));
        peer->second.handshaken = true;
        peer->second.aliveMs = NowMs();
        peer->second.confirmedSinceAlive = false;
        peer->second.open = std::move(connection);
        // One in a lobby is told of when it is taken (or refused).
        if (!peer->second.inLobby && !peer->second.released) {
            Tell(wsi);
        }
        return 0;
    }

    case LWS_CALLBACK_RECEIVE: {
        Peer* peer = OpenPeer(wsi);
        if (!peer) {
            return 0;
        }
        Connection& connection = *peer->open;
        if (connection.closing) {
            return 0;
        }
        // What the peer sends proves it alive as a ping's answer does (the library counts
        // only those): the hang-up counts from its last word, not from the last ping.
        lws_validity_confirmed(wsi);
        peer->aliveMs = NowMs();
        peer->confirmedSinceAlive = false;
        if (length > size_t(kReceiveBufferSize - connection.length)) {
            connection.length = 0;
            static const char kTooBig[] = "message too big";
            KeepPingsOffTheCloseReason(wsi);
            lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                             reinterpret_cast<unsigned char*>(const_cast<char*>(kTooBig)), sizeof(kTooBig) - 1);
            return -1;
        }
        std::memcpy(connection.buffer.get() + connection.length, in, length);
        connection.length += int(length);
        if (lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0) {
            std::string message(connection.buffer.get(), size_t(connection.length));
            connection.length = 0;
            if (!peer->told) {
                // Said in the lobby: kept for the owner, as far as a viewer says anything there.
                if (!peer->inLobby || connection.early.size() >= size_t(kMaxLobbyMessages)) {
                    Release(wsi, MeetingProtocol::kClosePolicy, "it said too much before it was taken");
                    return 0;
                }
                connection.early.push_back(std::move(message));
                peer->spoke = true;
                return 0;
            }
            peer->heard = true;
            if (callback_) {
                callback_->OnMessage(wsi, std::move(message));
            }
        }
        return 0;
    }

    case LWS_CALLBACK_RECEIVE_PONG: {
        if (Peer* peer = OpenPeer(wsi)) {
            peer->aliveMs = NowMs();
            peer->confirmedSinceAlive = false;
        }
        return 0;
    }

    case LWS_CALLBACK_SERVER_WRITEABLE: {
        Peer* peer = OpenPeer(wsi);
        if (!peer) {
            return 0;
        }
        Connection& connection = *peer->open;
        // What was sent before the close goes out first.
        if (connection.closing && connection.unsent.empty()) {
            return -1;
        }
        WriteNext(wsi, connection);
        if (connection.closing && connection.unsent.empty()) {
            lws_callback_on_writable(wsi);
        }
        return 0;
    }

    case LWS_CALLBACK_CLOSED: {
        Peer* peer = OpenPeer(wsi);
        if (!peer) {
            return 0;
        }
        // One the server did not close was ended by the peer, or hung up by the library
        // after it proved nothing for too long: the silence tells which.
        if (peer->told && !peer->open->closing) {
            LwsLog(LLL_USER, "connection from %s ended, %lld ms after its last word\n", peer->address.c_str(),
                   static_cast<long long>(NowMs() - peer->aliveMs));
        }
        peer->open.reset();
        // The owner hears only of connections it was told of.
        if (callback_ && peer->told) {
            callback_->OnClosed(wsi);
        }
        return 0;
    }

    default:
        return lws_callback_http_dummy(wsi, lws_callback_reasons(reason), user, in, length);
    }
}

/*
 * Implements the shared base of the mirror servers: a non-blocking IPv4 listening socket, a server
 * thread started by Listen that runs the derived Run, and an eventfd that Stop writes so that a
 * Wait blocked in poll returns at once. Run loops on Wait and calls Accept when the listening
 * socket is readable. Accept filters peers by the rule SetAllowedPeer set and turns keep-alive on
 * before handing the socket over. SetAllowedPeer belongs before Listen, since the server thread
 * reads the rule.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "NetPolicy.h"
#include "corelink.h"

namespace mirror {

namespace {

// accept() errors that concern one connection (or a passing shortage), not the
// listening socket: the server goes on.
bool IsPassingAcceptError(int error) {
    // The errors listed are those accept may pass up from the new connection, plus resource
    // shortages; any other, such as EBADF or EINVAL on the listening socket, makes Accept return
    // -1.
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

bool IsShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

// If eventfd fails, wake_ stays -1 and Listen refuses to start.
Server::Server() { wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

// Stop may already have run from a derived destructor; a second call finds no joinable thread and
// listen_ already at -1.
Server::~Server() {
    Stop();
    if (wake_ >= 0) close(wake_);
}

void Server::SetAllowedPeer(const std::string& address) {
    allowedPeerText_ = address;
    if (address.empty()) {
        peerRule_ = PeerRule::kAnyone;
        return;
    }
    // Anything that does not parse as IPv4, or IPv6 other than the mapped form, leaves kNobody.
    peerRule_ = PeerRule::kNobody;
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        allowedPeer_ = v4;
        peerRule_ = PeerRule::kOnly;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&allowedPeer_, v6.s6_addr + 12, 4);
        peerRule_ = PeerRule::kOnly;
    }
}

bool Server::PeerAllowed(const sockaddr_in& peer) const {
    switch (peerRule_) {
    case PeerRule::kAnyone:
        return true;
    case PeerRule::kOnly:
        // Both values are in network byte order, so they compare without conversion.
        return peer.sin_addr.s_addr == allowedPeer_.s_addr;
    case PeerRule::kNobody:
        break;
    }
    return false;
}

bool Server::Listen(uint16_t port) {
    // A second Listen, or one without a wake-up event, fails and leaves errno as it was.
    if (listen_ >= 0 || wake_ < 0) return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(NetPolicy::LoopbackOnly() ? INADDR_LOOPBACK : INADDR_ANY);
    socklen_t length = sizeof address;
    // With port 0 the kernel picks a free port; getsockname reads it back, so Port() reports the
    // real one.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 5) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is saved across close, so the caller sees why bind, listen or getsockname failed.
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    listen_ = fd;
    port_ = ntohs(address.sin_port);
    // running_ is set before the thread starts, so Run does not see false and return at once.
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void Server::Stop() {
    // running_ goes false before the wake-up write, so the woken thread sees it and leaves its
    // loop; the eventfd is never read back, so every later Wait returns at once.
    running_ = false;
    if (wake_ >= 0) {
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }
    // The thread is joined before the listening socket is closed, so it never polls a closed
    // descriptor.
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
    listen_ = -1;
}

int Server::Accept(int* socket) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (!IsPassingAcceptError(error)) return -1;
        // The connection stays queued while descriptors or memory run short; waiting a
        // little keeps the thread from spinning on it.
        if (IsShortage(error)) Pause(100);
        return 0;
    }
    // A refused peer is closed at once, and returning 0 keeps the server running.
    if (!PeerAllowed(peer)) {
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        BridgeLog(bg::Logger::Info, "Connection from %s refused: not the member who asked to mirror", text);
        shutdown(fd, SHUT_RDWR);
        close(fd);
        return 0;
    }
    if (!socket_tcp_alive(fd)) {
        close(fd);
        return 0;
    }
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    // The local address is read only as a check: a socket whose name cannot be read is dropped.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
        return 0;
    }
    *socket = fd;
    return 1;
}

int Server::Wait(std::vector<pollfd>& fds, int timeoutMs) {
    // The wake-up event rides as the last entry and is removed before returning, so callers see
    // only their own entries.
    fds.push_back(pollfd{wake_, POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), timeoutMs);
    const int error = errno;
    // Example: the client is readable and Stop was called, so poll returns 2 and Wait returns 1;
    // with only the wake-up ready, Wait returns 0.
    const bool woken = fds.back().revents != 0;
    fds.pop_back();
    // An interrupted poll counts as nothing ready; any other failure gives -1.
    if (ready < 0) return error == EINTR ? 0 : -1;
    return woken ? ready - 1 : ready;
}

void Server::Pause(int ms) {
    std::vector<pollfd> none;
    // With no sockets, only the timeout or a Stop ends the wait.
    Wait(none, ms);
}

void Server::NameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

// SO_KEEPALIVE must be on for the TCP_KEEP values to take effect; either failure returns false,
// and Accept then drops the socket.
bool socket_tcp_alive(int socket) {
    const int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        std::printf("setsockopt failed: %d \n", errno);
        return false;
    }
    // Phones were served with the first probe after 3 ms idle, then one every 500 ms,
    // ten in all: a phone gone from the network was given up after about 5 s. Linux
    // counts in whole seconds, so one second each and four probes keep those 5 s (its
    // default of nine would make them 10).
    const int idleSeconds = 1;
    const int intervalSeconds = 1;
    const int probes = 4;
    if (setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) != 0 ||
        setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) != 0 ||
        setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
        BridgeLog(bg::Logger::Error, "socket_tcp_alive WSAIoctl failed: %d \\n", errno);
        return false;
    }
    return true;
}

void socket_close_tcp_alive(int socket) {
    std::fprintf(stderr, "socket_close_tcp_alive\n");
    const int off = 0;
    // Its result is not checked.
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off);
}

}  // namespace mirror

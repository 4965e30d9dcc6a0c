// The base of the two phone-mirror servers: one IPv4 TCP listening socket and one
// thread that serves it. The thread waits in poll on its sockets and on a wake-up
// event, so it costs nothing while nothing happens and Stop returns at once.
//
// Binding: every interface, or 127.0.0.1 when QJ_LOOPBACK_ONLY=1.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace mirror {

class Server {
public:
    Server();
    // Derived destructors call Stop first, so their thread never sees a half-destroyed
    // object.
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves only connections from this address from now on (IPv4 text, or its
    // IPv4-mapped IPv6 form); anyone else is turned away as soon as accepted. An empty
    // text serves every address; an address that no IPv4 peer can have serves nobody.
    // Set before Listen.
    void SetAllowedPeer(const std::string& address);
    const std::string& AllowedPeer() const { return allowedPeerText_; }

    // Binds, listens (backlog 5) and starts the server thread; false (errno kept) when
    // the port cannot be had. Called once per object.
    bool Listen(uint16_t port);
    // Ends the thread and closes the listening socket; also from the destructor.
    void Stop();
    // The bound port, 0 before Listen succeeded.
    uint16_t Port() const { return port_; }

    // Takes one connection from the listening socket: 1 with *socket set (non-blocking,
    // keep-alive on), 0 when there was nothing to take or the peer was turned away,
    // -1 when the listening socket is broken for good.
    int Accept(int* socket);

protected:
    // The body of the server thread; returns when running_ is false or on a fatal error.
    virtual void Run() = 0;

    // Waits until a socket in fds is readable (or hung up), the server is stopped, or
    // timeoutMs passes. The number of ready entries of fds, 0 for none, -1 on an error.
    int Wait(std::vector<pollfd>& fds, int timeoutMs);
    // Sleeps up to ms unless the server is stopped meanwhile.
    void Pause(int ms);
    // Names the calling thread (seen in ps, top and debuggers).
    static void NameThread(const char* name);

    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> running_{false};

private:
    enum class PeerRule { kAnyone, kOnly, kNobody };
    bool PeerAllowed(const sockaddr_in& peer) const;

    int wake_ = -1;
    PeerRule peerRule_ = PeerRule::kAnyone;
    in_addr allowedPeer_{};
    std::string allowedPeerText_;
};

// Keep-alive on the socket, probing an idle connection every second, so a phone that
// vanished from the network is given up about 5 s after it was last heard. False
// (logged) when the socket refuses.
bool socket_tcp_alive(int socket);
// Keep-alive off.
void socket_close_tcp_alive(int socket);

}  // namespace mirror

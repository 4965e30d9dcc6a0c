#include "UdpEndpoint.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

UdpEndpoint::~UdpEndpoint() { Close(); }

bool UdpEndpoint::Open(const std::string& bindAddress, int sendBufferBytes, std::string* error) {
    Close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1) {
        if (error) *error = "not an IPv4 address: " + bindAddress;
        return false;
    }
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        if (error) *error = std::string("socket: ") + strerror(errno);
        return false;
    }
    if (sendBufferBytes > 0) {
        // Past the system's default cap only where we may (root); either way best effort.
        if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &sendBufferBytes, sizeof sendBufferBytes) != 0)
            setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes);
    }
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (error) *error = "bind " + bindAddress + ": " + strerror(errno);
        Close();
        return false;
    }
    socklen_t length = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (error) *error = std::string("getsockname: ") + strerror(errno);
        Close();
        return false;
    }
    port_ = ntohs(address.sin_port);
    return true;
}

void UdpEndpoint::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    port_ = 0;
}

bool UdpEndpoint::SendTo(const uint8_t* data, size_t size, const sockaddr_in& to) {
    if (fd_ < 0) return false;
    ssize_t sent;
    do sent = sendto(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size);
}

long UdpEndpoint::ReceiveFrom(uint8_t* buffer, size_t capacity, sockaddr_in* from) {
    if (fd_ < 0) return -1;
    for (;;) {
        socklen_t length = sizeof *from;
        ssize_t got = recvfrom(fd_, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(from),
                               &length);
        if (got >= 0) {
            if (got == 0 || static_cast<size_t>(got) > capacity || length != sizeof *from || from->sin_family != AF_INET) continue;
            return got;
        }
        if (errno == EINTR) continue;
        // An ICMP error from an earlier send to a peer that went away: not ours to stop on.
        if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

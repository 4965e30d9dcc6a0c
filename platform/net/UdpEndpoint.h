// A non-blocking UDP socket on one local IPv4 address: what a media sender needs and
// no more. Sending never waits: a full send buffer drops the datagram (the caller's
// stream copes with loss as it does on the wire).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

class UdpEndpoint {
public:
    UdpEndpoint() = default;
    ~UdpEndpoint();
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    // Binds to the dotted IPv4 address ("0.0.0.0" for every interface) on a port the
    // system picks. sendBufferBytes: asked for, granted as far as the system allows.
    bool Open(const std::string& bindAddress, int sendBufferBytes, std::string* error);
    void Close();

    int Fd() const { return fd_; }
    uint16_t Port() const { return port_; }

    // True when the whole datagram was handed to the system.
    bool SendTo(const uint8_t* data, size_t size, const sockaddr_in& to);
    // One datagram into buffer: its size, 0 when none is waiting, -1 on an error.
    // Datagrams longer than capacity are dropped (-1 is not returned for them).
    long ReceiveFrom(uint8_t* buffer, size_t capacity, sockaddr_in* from);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

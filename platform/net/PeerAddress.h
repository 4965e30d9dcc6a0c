// How the network parts name a peer: its address as text, and the group of addresses
// that per-address rules count together.
#pragma once

#include <sys/socket.h>

#include <string>

namespace PeerAddress {

// The numeric text of a socket address: dotted IPv4, an IPv4-mapped IPv6 address in its
// IPv4 form (one machine counts once whichever way it came in), else IPv6 text. Empty
// for any other family or a short length.
std::string Text(const sockaddr* address, socklen_t length);

// What per-address limits count under: an IPv4 address itself, an IPv6 address by its
// /64 prefix ("2001:db8:1:2::/64"), since one IPv6 machine can take as many addresses of
// its prefix as it likes. Text that is not an address is its own group.
std::string Group(const std::string& text);

}  // namespace PeerAddress

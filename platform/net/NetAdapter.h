// One network adapter with its first IPv4 address, as the operating system reports it.
#pragma once

#include <string>

struct NetAdapter {
    std::string name;         // the system's interface name
    std::string description;  // human-readable; names virtual adapters "virtual"
    std::string ip;           // dotted IPv4 text of the adapter's first address
    bool dhcp = false;        // the address was leased rather than configured
};

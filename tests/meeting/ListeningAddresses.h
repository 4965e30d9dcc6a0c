// Which local addresses listen on a TCP port, read from /proc/net/tcp and tcp6, so tests
// can show that a server under QJ_LOOPBACK_ONLY=1 is bound to 127.0.0.1 and nothing else.
#pragma once

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace qjtest {

// Addresses in the kernel's hex form ("0100007F" is 127.0.0.1, "00000000" any IPv4).
inline std::set<std::string> ListeningAddresses(unsigned port) {
    std::set<std::string> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            size_t colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;  // 0A: listening
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) found.insert(local.substr(0, colon));
        }
    }
    return found;
}

}  // namespace qjtest

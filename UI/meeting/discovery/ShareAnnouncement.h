// The datagram that announces a share on the LAN: one compact JSON object with its
// members in key order and a line feed at the end.
#pragma once

#include <cstdint>
#include <string>

struct ShareAnnouncement {
    std::string ip;    // the host's chosen address, empty when none
    int64_t lock = 0;  // the share is locked when non-zero
    std::string name;  // Base64 of the share name's UTF-8 bytes
    int port = 0;      // the host's WebSocket server port

    std::string ToJson() const;
};

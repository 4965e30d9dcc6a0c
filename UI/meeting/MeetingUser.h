// One viewer as the session page sees it.
#pragma once

#include <cstdint>
#include <string>

struct MeetingUser {
    std::string name;  // decoded display name, UTF-8
    uint32_t id = 0;   // the host's number for the viewer, from 1; 0 in lists a viewer builds
    bool mobile = false;
    // Nothing has come from it for a few seconds (its link is cut, or its program stopped);
    // or it left so and is kept in its place (its id then 0) until it joins again.
    bool cutOff = false;
    // Joined from the join page in a browser (it says so itself; nothing rests on it but
    // the mark the host's list shows).
    bool web = false;
    // Where it joined from, for the host's user alone (never sent to viewers): its
    // address, the network per-address rules count it under (the address itself, or an
    // IPv6 /64), and the PC name its program gave (cleaned; a claim, not a proof; empty
    // from a browser).
    std::string address;
    std::string network;
    std::string pcName;
};

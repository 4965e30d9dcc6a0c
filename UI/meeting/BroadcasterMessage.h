// The payload of every frame on the relay's pipe channel, both directions:
//   {"content":"<{\"sdp\":...,\"type\":\"offer\"|\"answer\"}\n>","error":"","id":N,"type":"sdp"}\n
// "id" 0 is the host's own push stream, any other value a viewer's id. The relay also
// writes {"content":"","error":"","id":N,"type":"live"} once viewer N's connection is up
// (its DTLS handshake done), and the program writes {"content":"","error":"","id":N,
// "type":"leave"} as soon as member N is gone (its WebSocket closed, or the host removed
// it): the relay then stops sending to that viewer at once. No Qt, so the relay helper
// program links it too.
#pragma once

#include <cstdint>
#include <string>

struct BroadcasterMessage {
    std::string type;      // "sdp", "live" or "leave"
    uint32_t id = 0;
    std::string error;     // written empty, never read on receipt
    std::string content;   // the inner JSON text as received
    std::string sdpType;   // the content's "type" ("offer" or "answer"), when type is "sdp"
    std::string sdp;       // the content's "sdp", when type is "sdp"

    // Writes one "sdp" message with its content {"sdp": sdp, "type": sdpType}.
    static std::string WriteSdp(uint32_t id, const std::string& sdpType, const std::string& sdp);
    // Writes one "live" message: viewer id's play connection is up.
    static std::string WriteLive(uint32_t id);
    // Writes one "leave" message: member id is gone, its play connection is to end now.
    static std::string WriteLeave(uint32_t id);

    // Reads a message. False with an error text when the payload or, for type "sdp", its
    // content is not JSON or a member has the wrong kind. A message of another type is
    // read (true) with only type, id and content filled; callers ignore it.
    static bool Parse(const char* payload, size_t length, BroadcasterMessage* out, std::string* error);
};

// The payload of every frame on the relay's pipe channel, both directions:
//   {"content":"<{\"sdp\":...,\"type\":\"offer\"|\"answer\"}\n>","error":"","id":N,"type":"sdp"}\n
// "id" 0 is the host's own push stream, any other value a viewer's id. The relay also
// writes {"content":"","error":"","id":N,"type":"live"} once viewer N's connection is up
// (its DTLS handshake done) and {"content":"","error":"","id":N,"type":"gone"} once the
// relay has let viewer N's session go by itself (it went silent, its handshake or DTLS
// failed or closed, it said goodbye; not when the program said "leave" nor when a new
// offer replaced it). While the session lasts it writes {"content":"","error":"","id":N,
// "type":"quiet"} once nothing at all has come from live viewer N for a few seconds (its
// link is cut, or its program stopped) and {"content":"","error":"","id":N,"type":"back"}
// as soon as something comes again; neither for a session the program ended or a new offer
// replaced. The program writes {"content":"","error":"","id":N,
// "type":"leave"} as soon as member N is gone (its WebSocket closed, or the host removed
// it): the relay then stops sending to that viewer at once. The relay writes
// {"content":"<kbit/s>","error":"","id":0,"type":"low_layer"} when the low-rate encoding
// its weak viewers need changes ("0": none is needed any more). No Qt, so the relay
// helper program links it too.
#pragma once

#include <cstdint>
#include <string>

struct BroadcasterMessage {
    std::string type;      // "sdp", "live", "gone", "quiet", "back" or "leave"
    uint32_t id = 0;
    std::string error;     // written empty, never read on receipt
    std::string content;   // the inner JSON text as received
    std::string sdpType;   // the content's "type" ("offer" or "answer"), when type is "sdp"
    std::string sdp;       // the content's "sdp", when type is "sdp"

    // Writes one "sdp" message with its content {"sdp": sdp, "type": sdpType}.
    static std::string WriteSdp(uint32_t id, const std::string& sdpType, const std::string& sdp);
    // Writes one "live" message: viewer id's play connection is up.
    static std::string WriteLive(uint32_t id);
    // Writes one "gone" message: the relay let viewer id's play connection go.
    static std::string WriteGone(uint32_t id);
    // Writes one "quiet" message: nothing has come from live viewer id for a while.
    static std::string WriteQuiet(uint32_t id);
    // Writes one "back" message: viewer id, reported quiet, is heard again.
    static std::string WriteBack(uint32_t id);
    // Writes one "leave" message: member id is gone, its play connection is to end now.
    static std::string WriteLeave(uint32_t id);
    // Writes one "low_layer" message: the low-rate encoding at kbps (0: none).
    static std::string WriteLowLayer(int kbps);
    // The rate a "low_layer" message asks for; false when it is not one or its rate is
    // not a number from 0 to 100000.
    static bool ReadLowLayer(const BroadcasterMessage& message, int* kbps);

    // Reads a message. False with an error text when the payload or, for type "sdp", its
    // content is not JSON or a member has the wrong kind. A message of another type is
    // read (true) with only type, id and content filled; callers ignore it.
    static bool Parse(const char* payload, size_t length, BroadcasterMessage* out, std::string* error);
};

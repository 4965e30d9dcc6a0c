// Answers one remote offer on a webrtcbin that is already PLAYING: sets the offer,
// creates and sets the answer, waits for ICE gathering and returns the answer with
// our candidates. Every step waits a bounded time, on the caller's thread (never one
// of webrtcbin's).
#pragma once

#include <gst/gst.h>

#include <string>

class AnswerNegotiator {
public:
    static bool Answer(GstElement* webrtcbin, const std::string& offer, int timeoutMs, std::string* answer,
                       std::string* error);
};

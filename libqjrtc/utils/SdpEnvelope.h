// The SDP envelope: Base64 of {"type":...,"sdp":...}. Both ends of the push and
// the relay read and write it, so the format is fixed: written compact with "type"
// first; read with the members in any order, others ignored, white space allowed.
#pragma once

#include "SessionDescription.h"

#include <string>

namespace qjrtc {

class SdpEnvelope {
public:
    static std::string Encode(const SessionDescription& desc);
    // False with a reason in error (bad Base64, not a JSON object, "sdp" not a
    // string, "type" not a string or none of offer/pranswer/answer/rollback).
    static bool Decode(const std::string& envelope, SessionDescription* desc, std::string* error);
};

}  // namespace qjrtc

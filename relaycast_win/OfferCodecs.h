// What a viewer's offer lets us send: the payload type it gave H.264 (packetization
// mode 1) and Opus, as any standard WebRTC endpoint may number them differently
// from us. A video or audio section that cannot receive from us counts as absent.
#pragma once

#include <string>

struct OfferCodecs {
    int h264PayloadType = -1;  // -1: no usable H.264
    int opusPayloadType = -1;  // -1: no usable Opus
    int h264RtxPayloadType = -1;  // retransmissions (rtx with apt = the H.264 type); -1: none

    // False with a reason when the text is not SDP.
    static bool Parse(const std::string& sdp, OfferCodecs* out, std::string* error);
};

// What a viewer's offer says about its transport and its media sections: its ICE
// credentials, its DTLS certificate fingerprint and role, and the sections our answer
// must mirror one by one (same order, same mids).
#pragma once

#include <string>
#include <vector>

struct OfferTransport {
    struct Section {
        std::string kind;      // "video", "audio", "application", ...
        std::string mid;
        std::string protocol;  // e.g. "UDP/TLS/RTP/SAVPF"
        std::string firstFormat;
        bool canReceive = false;  // not sendonly/inactive, not rejected
    };
    std::vector<Section> sections;
    std::string iceUfrag;
    std::string icePwd;
    std::string fingerprint;  // "sha-256 AB:CD:..."
    std::string setup;        // "actpass", "active" or "passive"

    // False with a reason when the text is not SDP or lacks what a secure connection
    // needs (ICE credentials, a fingerprint, rtcp-mux, one transport for everything).
    static bool Parse(const std::string& sdp, OfferTransport* out, std::string* error);
};

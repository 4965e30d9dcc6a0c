// Writes the relay's answer to a viewer's offer: every section of the offer mirrored
// in order, the first that can receive H.264 and the first that can receive Opus
// accepted (send-only, bundled on our one transport), all others rejected. We are an
// ICE-lite agent with host candidates only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OfferCodecs.h"
#include "OfferTransport.h"

struct AnswerParams {
    std::string iceUfrag;
    std::string icePwd;
    std::string fingerprint;  // ours, "sha-256 AB:..."
    std::string setup;        // "active" or "passive"
    std::vector<std::string> candidateAddresses;  // dotted IPv4
    uint16_t port = 0;
    uint32_t videoSsrc = 0;
    uint32_t videoRtxSsrc = 0;  // used when the offer takes retransmissions
    uint32_t audioSsrc = 0;
    std::string cname;
    uint64_t sessionId = 0;
};

class AnswerWriter {
public:
    // The answer, and which sections carry what (index into offer.sections, -1: none).
    static std::string Write(const OfferTransport& offer, const OfferCodecs& codecs, const AnswerParams& params,
                             int* videoSection, int* audioSection);
    // Our DTLS role for the offer's a=setup: we take passive (the viewer connects to
    // us) unless it insists on being passive itself.
    static std::string SetupFor(const std::string& offerSetup);
};

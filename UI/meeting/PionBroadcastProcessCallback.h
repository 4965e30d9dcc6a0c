#pragma once

#include <cstdint>
#include <string>

// Receives the relay's answers and its word that a viewer's connection is up
// (implemented by the host session).
class PionBroadcastProcessCallback {
public:
    virtual ~PionBroadcastProcessCallback() = default;
    // id 0 answers the host's own push stream, any other id that viewer's offer.
    virtual void OnSdp(uint32_t id, std::string sdp) = 0;
    // Viewer id's play connection with the relay is up.
    virtual void OnViewerLive(uint32_t id) {}
};

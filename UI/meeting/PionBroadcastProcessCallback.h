#pragma once

#include <cstdint>
#include <string>

// Receives the relay's answers and its word that a viewer's connection is up, has gone
// quiet, is heard again or has gone (implemented by the host session).
class PionBroadcastProcessCallback {
public:
    virtual ~PionBroadcastProcessCallback() = default;
    // id 0 answers the host's own push stream, any other id that viewer's offer.
    virtual void OnSdp(uint32_t id, std::string sdp) = 0;
    // Viewer id's play connection with the relay is up.
    virtual void OnViewerLive(uint32_t id) {}
    // The relay wants the low-rate encoding at this rate (kbit/s), or no more (0).
    virtual void OnLowLayerWanted(int kbps) { (void)kbps; }
    // The relay let viewer id's play connection go by itself (silent, failed, closed).
    virtual void OnViewerGone(uint32_t id) {}
    // Nothing has come from viewer id's live play connection for a few seconds (its link
    // may be cut); the relay still serves it.
    virtual void OnViewerQuiet(uint32_t id) {}
    // Viewer id, reported quiet, is heard again.
    virtual void OnViewerBack(uint32_t id) {}
};

// The owner of a push stream (the host session): gets the offer to relay, hears when the
// connection comes up or goes down, and sees every picture and mixed block for the local
// preview and the recorder. Buffers are the stream's, valid only during the call.
#pragma once

#include <string>

#include "I420Frame.h"

class RtcStreamCallback {
public:
    virtual ~RtcStreamCallback() = default;
    // Session thread: the library's SDP offer.
    virtual void OnOffer(std::string sdp) = 0;
    // A status thread of the library.
    virtual void OnConnected() = 0;
    virtual void OnDisconnected() = 0;
    // Capture thread.
    virtual void OnVideoFrame(const I420Frame& frame) = 0;
    // Mixer thread: left and right planes of 32-bit float.
    virtual void OnAudio(const float* const planes[2], int frames) = 0;
    // Encode thread: after a change of source (a SetVideoSource after the first), the
    // first picture of the new source has been written to the push connection.
    virtual void OnSourceStreaming() {}
};

// A local picture source for a sending video transceiver. Receive-only connections
// pass none; this library sends no local video.
#pragma once

namespace qjwebrtc {

class RTCVideoSource {
public:
    virtual ~RTCVideoSource() = default;
};

}  // namespace qjwebrtc

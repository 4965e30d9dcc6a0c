// Events of one peer connection, delivered on library threads. None arrives after the
// connection has been destroyed.
#pragma once

namespace qjwebrtc {

class RTCVideoTrack;

class PeerConnectionObserver {
public:
    virtual ~PeerConnectionObserver() = default;
    // 0 new, 1 connecting, 2 connected, 3 disconnected, 4 failed, 5 closed.
    virtual void OnConnectionStateChange(int state) = 0;
    // The local description now carries every gathered candidate (GetLocalSdp).
    virtual void OnIceGatheringComplete() = 0;
    virtual void OnAddTrack(RTCVideoTrack* track) = 0;
    virtual void OnRemoveTrack(RTCVideoTrack* track) = 0;
};

}  // namespace qjwebrtc

// A remote video track: decoded pictures go to every attached sink. A sink removed
// with RemoveSink receives nothing afterwards, even when a picture is being handed
// out at that moment (RemoveSink waits for that delivery to end).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "I420Frame.h"

namespace qjwebrtc {

class RTCVideoSink;

class RTCVideoTrack {
public:
    explicit RTCVideoTrack(std::string id);
    RTCVideoTrack(const RTCVideoTrack&) = delete;
    RTCVideoTrack& operator=(const RTCVideoTrack&) = delete;

    void AddSink(RTCVideoSink* sink);
    void RemoveSink(RTCVideoSink* sink);
    const std::string& Id() const { return id_; }

    // Library side: hands one picture to every sink on the calling thread.
    void Deliver(const I420Frame& frame);
    // Library side: detaches every sink (the track is going away).
    void RemoveAllSinks();

private:
    std::string id_;
    std::mutex mutex_;
    std::vector<RTCVideoSink*> sinks_;
};

}  // namespace qjwebrtc

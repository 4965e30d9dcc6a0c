// The program's push stream: the media pipeline's RTCStream behind the session's
// push-stream interface.
#pragma once

#include <memory>

#include "HostPushStream.h"

class RTCStream;

class RtcHostPushStream : public HostPushStream {
public:
    static std::unique_ptr<HostPushStream> Create(int bitrateKbps, bool audioEnabled, RtcStreamCallback* callback);
    ~RtcHostPushStream() override;

    void SetAudioSource(int source) override;
    void SetVideoSource(const ShareSource& source) override;
    void SetRemoteAnswer(const std::string& sdp) override;
    void RequestPicture() override;
    void SetLowLayerRate(int kbps) override;

private:
    explicit RtcHostPushStream(std::unique_ptr<RTCStream> stream);
    std::unique_ptr<RTCStream> stream_;
};

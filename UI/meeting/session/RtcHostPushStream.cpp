#include "RtcHostPushStream.h"

#include "RTCStream.h"

std::unique_ptr<HostPushStream> RtcHostPushStream::Create(int bitrateKbps, bool audioEnabled,
                                                          RtcStreamCallback* callback) {
    auto stream = std::make_unique<RTCStream>(bitrateKbps, audioEnabled, callback);
    return std::unique_ptr<HostPushStream>(new RtcHostPushStream(std::move(stream)));
}

RtcHostPushStream::RtcHostPushStream(std::unique_ptr<RTCStream> stream) : stream_(std::move(stream)) {}

RtcHostPushStream::~RtcHostPushStream() = default;

void RtcHostPushStream::SetAudioSource(int source) { stream_->SetAudioSource(source); }

void RtcHostPushStream::SetVideoSource(const ShareSource& source) { stream_->SetVideoSource(source); }

void RtcHostPushStream::SetRemoteAnswer(const std::string& sdp) { stream_->SetRemoteAnswer(sdp); }

void RtcHostPushStream::RequestPicture() { stream_->RequestPicture(); }

void RtcHostPushStream::SetLowLayerRate(int kbps) { stream_->SetLowLayerRate(kbps); }

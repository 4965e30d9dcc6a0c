#include "RtcHostPushStream.h"

#include "AudioMixer.h"
#include "AudioOutputCallback.h"
#include "RTCStream.h"
#include "WASAPIAudioSource.h"

// One device mixed into blocks that go to the owner alone: nothing of it is encoded for
// the viewers.
class RtcHostPushStream::RecordingSound : public AudioOutputCallback {
public:
    RecordingSound(int source, RtcStreamCallback* callback)
        : callback_(callback), device_("default", source == 1), mixer_(this) {
        mixer_.AddSource(&device_);
    }
    // The mixer's thread is joined first (members go in reverse order), then the device.
    ~RecordingSound() override = default;

    void OnAudio(const AudioBlock& block) override {
        if (!callback_ || !block.planes || block.frames <= 0) return;
        const float* const planes[2] = {block.planes[0], block.planes[1]};
        callback_->OnAudio(planes, block.frames);
    }

private:
    RtcStreamCallback* callback_;
    WASAPIAudioSource device_;
    AudioMixer mixer_;
};

std::unique_ptr<HostPushStream> RtcHostPushStream::Create(int bitrateKbps, bool audioEnabled,
                                                          RtcStreamCallback* callback) {
    auto stream = std::make_unique<RTCStream>(bitrateKbps, audioEnabled, callback);
    return std::unique_ptr<HostPushStream>(new RtcHostPushStream(std::move(stream), callback));
}

RtcHostPushStream::RtcHostPushStream(std::unique_ptr<RTCStream> stream, RtcStreamCallback* callback)
    : stream_(std::move(stream)), callback_(callback) {}

RtcHostPushStream::~RtcHostPushStream() {
    // Its blocks go to the callback, which must not hear of this stream once it is gone.
    recordingSound_.reset();
}

void RtcHostPushStream::SetAudioSource(int source) { stream_->SetAudioSource(source); }

void RtcHostPushStream::SetVideoSource(const ShareSource& source) { stream_->SetVideoSource(source); }

void RtcHostPushStream::SetRemoteAnswer(const std::string& sdp) { stream_->SetRemoteAnswer(sdp); }

void RtcHostPushStream::RequestPicture() { stream_->RequestPicture(); }

void RtcHostPushStream::SetLowLayerRate(int kbps) { stream_->SetLowLayerRate(kbps); }

void RtcHostPushStream::SetRecordingSound(int source) {
    recordingSound_.reset();
    if (source == 1 || source == 2) recordingSound_ = std::make_unique<RecordingSound>(source, callback_);
}

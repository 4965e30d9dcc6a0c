// The program's push stream: the media pipeline's RTCStream behind the session's
// push-stream interface, and the recording's own sound while the share sends none.
#pragma once

#include <memory>

#include "HostPushStream.h"

class AudioMixer;
class RTCStream;
class WASAPIAudioSource;

class RtcHostPushStream : public HostPushStream {
public:
    static std::unique_ptr<HostPushStream> Create(int bitrateKbps, bool audioEnabled, RtcStreamCallback* callback);
    ~RtcHostPushStream() override;

    void SetAudioSource(int source) override;
    void SetVideoSource(const ShareSource& source) override;
    void SetRemoteAnswer(const std::string& sdp) override;
    void RequestPicture() override;
    void SetLowLayerRate(int kbps) override;
    void SetRecordingSound(int source) override;

private:
    class RecordingSound;

    RtcHostPushStream(std::unique_ptr<RTCStream> stream, RtcStreamCallback* callback);
    std::unique_ptr<RTCStream> stream_;
    RtcStreamCallback* callback_;
    std::unique_ptr<RecordingSound> recordingSound_;
};

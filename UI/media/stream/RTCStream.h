// The sending end of one hosting session: captures the chosen screen, area or window,
// encodes it as H.264 and the chosen sound as Opus, and writes both into one libqjrtc
// push connection, opened on a session thread of its own whose SDP exchange goes
// through the owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "AudioOutputCallback.h"
#include "DesktopCaptureCallback.h"
#include "DesktopCapturer.h"
#include "RtcStreamCallback.h"
#include "ShareSource.h"
#include "ThreadUtil.h"

class AudioEncoder;
class AudioMixer;
class H264Encoder;
class WASAPIAudioSource;
struct AVFrame;

class RTCStream : public qjdc::DesktopCaptureCallback, public AudioOutputCallback {
public:
    RTCStream(int bitrateKbps, bool audioEnabled, RtcStreamCallback* callback);
    ~RTCStream() override;
    RTCStream(const RTCStream&) = delete;
    RTCStream& operator=(const RTCStream&) = delete;

    // 1 microphone, 2 system sound, 3 both, anything else none. Once, after construction.
    void SetAudioSource(int source);
    void SetVideoSource(const ShareSource& source);
    void SetRemoteAnswer(const std::string& sdp);

    void OnFrame(const qjdc::CaptureFrame& frame) override;
    void OnAudio(const AudioBlock& block) override;

    static void OnRtcStatus(int peer, int code, char* msg, void* user);
    static int SwapSdp(char* offer, char** answer, void* user);

    bool IsConnected() const { return connected_; }
    int PeerId();

private:
    static void SessionThreadEntry(void* self);
    void SessionThread();
    void HandleStatus(int peer, int code);

    int bitrateKbps_;
    bool audioEnabled_;
    RtcStreamCallback* callback_;
    ThreadHandle sessionThread_ = 0;
    Mutex lock_;
    CondVar answerReady_;
    std::string answerSdp_;
    std::string answerEnvelope_;
    int peerId_ = 0;
    bool stopping_ = false;
    std::atomic<bool> connected_{false};
    // The push connection's id for the status thread, which must not wait on lock_.
    std::atomic<int> pushPeerId_{0};
    // Set by the status thread when the far end asks for a key frame; the capture thread
    // passes it to the encoder.
    std::atomic<bool> keyFrameRequested_{false};
    std::unique_ptr<qjdc::DesktopCapturer> capturer_;
    std::unique_ptr<WASAPIAudioSource> micSource_;
    std::unique_ptr<WASAPIAudioSource> loopbackSource_;
    std::unique_ptr<AudioMixer> mixer_;
    uint8_t* i420Buffer_ = nullptr;
    int i420Capacity_ = 0;
    int encoderWidth_ = 0;
    int encoderHeight_ = 0;
    std::unique_ptr<H264Encoder> videoEncoder_;
    bool videoEncoderOpen_ = false;
    uint8_t* encodedBuffer_ = nullptr;
    int encodedCapacity_ = 0;
    std::unique_ptr<AudioEncoder> audioEncoder_;
    AVFrame* audioFrame_ = nullptr;  // reused for every block
};

// The sending end of one hosting session: captures the chosen screen, area or window,
// encodes it as H.264 and the chosen sound as Opus, and writes both into one libqjrtc
// push connection, opened on a session thread of its own whose SDP exchange goes
// through the owner.
//
// Pictures: the capture thread compares each grab with the one before and converts
// only a changed picture to I420; a thread of its own encodes and writes it, so a slow
// encode never costs the next grab. A still screen is not converted, encoded or sent:
// while nothing changes the last picture goes out again about once a second (the first
// times to refine it, then as skipped blocks only to keep the stream alive), a
// key-frame request is answered with it at once (a whole picture, refined again after
// it, as is a key frame the encoder makes at its group's end), and the owner (preview,
// recorder) gets it again at the same pace.
//
// While the relay has a viewer whose link cannot take the stream, it asks for a second,
// low-rate encoding of the same pictures (smaller, at the rate that viewer's link takes)
// on the push's second video track; nobody else gets it, and it ends when no such viewer
// is left.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioOutputCallback.h"
#include "PictureChangeDetector.h"
#include "PictureHandOff.h"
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
    // The owner gets the current picture again at the next capture tick, changed or
    // not (a recorder that just opened needs one at once).
    void RequestPicture() { pictureRequested_ = true; }
    // The low-rate encoding at this rate from the next picture on (kbit/s; 0 ends it).
    // Any thread.
    void SetLowLayerRate(int kbps);

    // How often a picture goes out again while the screen stays still.
    static constexpr int64_t kStillRefreshNs = 1000000000;

private:
    static void SessionThreadEntry(void* self);
    void SessionThread();
    void HandleStatus(int peer, int code);
    static void EncodeThreadEntry(void* self);
    void EncodeThread();
    // Encode thread: encodes and writes one picture (keepAlive: the last one again, as
    // skipped blocks); false when it could not be written (no push id yet, no encoder for
    // its size).
    bool EncodeAndWrite(const PictureHandOff::Picture& picture, bool keyFrame, bool keepAlive);
    // Encode thread: the same picture at the low rate, while one is asked for; false when
    // it could not be written (a key frame asked for stays asked for).
    bool EncodeAndWriteLow(const PictureHandOff::Picture& picture, bool keyFrame, bool keepAlive);
    void DeliverToOwner(const PictureHandOff::Picture& picture);
    // Encode thread: opens the encoder for pictures of this size ahead of the first one,
    // unless the current one is of that size already.
    void OpenEncoderAhead(int width, int height);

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
    // Set by the status thread when the far end asks for a key frame; the encode thread
    // answers it with the newest picture.
    std::atomic<bool> keyFrameRequested_{false};
    std::atomic<bool> pictureRequested_{false};
    std::atomic<int> lowLayerKbps_{0};
    std::atomic<bool> lowKeyFrameRequested_{false};
    std::unique_ptr<qjdc::DesktopCapturer> capturer_;
    // A change of source on its way to the push connection, for the log's account of its
    // steps and the owner's OnSourceStreaming (0: none). Set by SetVideoSource; the
    // capture thread notes the first picture, the encode thread ends it once that picture
    // (or a later one) is written.
    std::atomic<int64_t> switchStartedNs_{0};
    std::atomic<int64_t> switchCaptureReadyNs_{0};  // the new capture started
    std::atomic<int64_t> switchPictureNs_{0};   // the new source's first picture
    std::atomic<int64_t> switchPublishedNs_{0}; // ... handed to the encode thread
    std::atomic<int64_t> switchChosenNs_{0};    // when the user chose the source (0: unknown)
    std::atomic<int64_t> switchOldStopNs_{0};   // how long the last source's capture took to stop
    // The size (width << 32 | height) a new source's pictures will have, for the encode
    // thread to open its encoder ahead (0: none asked).
    std::atomic<int64_t> encoderAhead_{0};
    std::unique_ptr<WASAPIAudioSource> micSource_;
    std::unique_ptr<WASAPIAudioSource> loopbackSource_;
    std::unique_ptr<AudioMixer> mixer_;
    // Capture thread only.
    PictureChangeDetector changes_;
    PictureHandOff::Picture* newest_ = nullptr;  // held; what the owner was last given
    int64_t ownerDeliveredNs_ = 0;
    PictureHandOff handOff_;
    ThreadHandle encodeThread_ = 0;
    // Encode thread only.
    int encoderWidth_ = 0;
    int encoderHeight_ = 0;
    std::unique_ptr<H264Encoder> videoEncoder_;
    // The encoder of the size before, until the new one's first picture is written.
    std::unique_ptr<H264Encoder> retiredEncoder_;
    bool videoEncoderOpen_ = false;
    // Opened ahead for the size a new source's pictures will have (while its capture
    // starts and grabs), taken up by its first picture.
    std::unique_ptr<H264Encoder> nextEncoder_;
    bool nextEncoderOpen_ = false;
    int nextWidth_ = 0;
    int nextHeight_ = 0;
    int64_t nextEncoderOpenNs_ = 0;
    // For the account of a switch: how long the last Open, Encode and write took.
    int64_t encoderOpenNs_ = 0;
    int64_t lastEncodeNs_ = 0;
    int64_t lastWriteNs_ = 0;
    int64_t lastWrittenNs_ = 0;  // when the last picture was written
    int64_t encodeBeganNs_ = 0;  // when the last picture's encoding began
    int lastEncodedBytes_ = 0;
    uint8_t* encodedBuffer_ = nullptr;
    int encodedCapacity_ = 0;
    std::unique_ptr<H264Encoder> lowEncoder_;
    int lowWidth_ = 0;
    int lowHeight_ = 0;
    int lowEncoderKbps_ = 0;
    std::vector<uint8_t> lowPicture_;  // the picture made smaller, I420
    std::vector<uint8_t> lowEncoded_;
    std::unique_ptr<AudioEncoder> audioEncoder_;
    AVFrame* audioFrame_ = nullptr;  // reused for every block
};

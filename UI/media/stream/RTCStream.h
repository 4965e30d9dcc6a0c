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
// low-rate encoding of the same pictures (at the rate that viewer's link takes) on the
// push's second video track; nobody else gets it, and it ends when no such viewer is
// left. It is smaller while the screen moves, and the whole picture while the screen is
// still, refined over a few seconds (LowLayerSize.h): a slide's small text stays readable
// on a weak link.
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
#include "H264Encoder.h"
#include "LowLayerSize.h"
#include "RtcStreamCallback.h"
#include "ShareSource.h"
#include "ThreadUtil.h"

class AudioEncoder;
class AudioMixer;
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

    // The low-rate encoding of a moving screen: at most this size (a weak link's few
    // hundred kbit/s spread over more pixels blur to nothing); a key frame only when asked
    // for or after ten seconds, a change of scene coded as a picture like any other, and a
    // rate buffer of a quarter of a second: no picture takes the narrow link it is made
    // for longer than that, so that the pictures after it come on time.
    static constexpr int kLowMaxWidth = 640;
    static constexpr int kLowMaxHeight = 360;
    static constexpr H264Encoder::Shape kLowShape{10, 0.25, false};
    // The low-rate encoding of a still screen (LowLayerSize.h): the whole picture, its
    // first coding within half a second of the link (a blurred whole picture soon rather
    // than a sharp one late), then sent again every kLowRefineGapNs for kLowRefineNs, each
    // time with more of its detail, at a fifth of a second's share of the rate each; then
    // kept alive as the whole stream is. No key frame of its own: one is a blurred picture
    // again on the narrow link, and would have to be refined anew.
    static constexpr H264Encoder::Shape kLowStillShape{3600, 0.5, false};
    static constexpr int kLowStillFps = 5;
    static constexpr int64_t kLowRefineGapNs = 1000000000 / kLowStillFps;
    static constexpr int64_t kLowRefineNs = 3000ll * 1000 * 1000;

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
    // Encode thread: the low-rate encoding, while one is asked for: the newest picture
    // (isNew: it came just now) when it is due, at the size LowLayerSize chooses; false
    // when it could not be written (a key frame asked for stays asked for).
    bool ServeLow(const PictureHandOff::Picture& picture, bool isNew, bool keyFrame, int64_t nowNs);
    // Encode thread: when ServeLow has something to do by time alone (-1: nothing).
    int64_t LowDueNs() const;
    // Encode thread: one picture of the low-rate encoding, the whole one or made smaller.
    bool EncodeAndWriteLow(const PictureHandOff::Picture& picture, bool whole, int kbps, bool keyFrame,
                           bool keepAlive);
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
    // The low-rate encodings: the smaller picture of a moving screen, the whole one of a
    // still screen.
    struct LowEncoder {
        std::unique_ptr<H264Encoder> encoder;
        int width = 0;
        int height = 0;
        int kbps = 0;
    };
    LowEncoder lowSmall_;
    LowEncoder lowWhole_;
    LowLayerSize lowSize_;
    bool lowActive_ = false;       // a low-rate encoding is asked for
    bool lowIsWhole_ = false;      // its last picture written was the whole one
    bool lowPending_ = false;      // the newest picture is not written to it yet
    int64_t lowWrittenNs_ = 0;     // when its last picture was written
    int64_t lowRefineUntilNs_ = 0; // the whole picture is sent again to refine it until then
    int lowRepeats_ = 0;           // as `repeats` in EncodeThread, for the smaller picture
    std::vector<uint8_t> lowPicture_;  // the picture made smaller, I420
    std::vector<uint8_t> lowEncoded_;
    std::unique_ptr<AudioEncoder> audioEncoder_;
    AVFrame* audioFrame_ = nullptr;  // reused for every block
};

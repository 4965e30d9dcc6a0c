// One WebRTC peer connection (GStreamer webrtcbin in a pipeline of its own) that
// receives H.264 video and Opus sound. Received video is decoded with libavcodec and
// handed to the sinks of its RTCVideoTrack; received sound is played on the default
// PulseAudio output (nothing is played when there is no sound server).
//
// Calls may come from any one non-library thread at a time. Observer callbacks run
// on library threads; none runs any more once the destructor has returned, and the
// destructor waits for callbacks under way (so it must not be called from inside one).
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "H264Decoder.h"
#include "JoinTimeline.h"
#include "PicturePresenter.h"
#include "PlayoutDelay.h"
#include "ResendWait.h"
#include "RtpUnitLoss.h"
#include "VideoCodec.h"

namespace qjwebrtc {

class PeerConnectionObserver;
class CreateSdpObserver;
class SetSdpObserver;
class RTCVideoSource;
class RTCVideoTrack;
class CallbackGate;

class PeerConnection {
public:
    // Library side: use PeerConnectionFactory::CreatePeerConnection. peerAddress: where
    // the peer is reached, when known (its ICE addresses follow it: see Start).
    explicit PeerConnection(PeerConnectionObserver* observer, std::string peerAddress = std::string());
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* pointer) noexcept;

    // Library side: builds the pipeline; false when webrtcbin is missing or will not start.
    // A peer reached at a loopback address is checked over 127.0.0.1 alone, one reached
    // at another address over the running interfaces alone (and its loopback candidates
    // are left out of its description), any other over both.
    bool Start();

    // Only receiving transceivers are offered: send or a source gives false.
    bool AddAudioTransceiver(bool send, bool receive);
    bool AddVideoTransceiver(RTCVideoSource* source, bool receive);
    void SetBitrate(unsigned minBps, unsigned startBps, unsigned maxBps);
    void SetVideoCodec(const VideoCodec codecs[4]);

    void CreateOffer(CreateSdpObserver* observer);
    void CreateAnswer(CreateSdpObserver* observer);
    // The observer must outlive the call; a later call of the same kind supersedes an
    // earlier one, whose outcome is then no longer reported.
    void SetLocalSdp(const char* type, const char* sdp, SetSdpObserver* observer);
    void SetRemoteSdp(const char* type, const char* sdp, SetSdpObserver* observer);
    // Copies the local description, zero-terminated, into buffer. False (and an empty
    // text when size > 0) when there is none or it does not fit.
    bool GetLocalSdp(char* buffer, unsigned size);

    // Where this connection marks its steps of a join (offer, candidates, connection,
    // first packet, key frame and picture). Null: nowhere.
    void SetTimeline(std::shared_ptr<JoinTimeline> timeline);

    // Decoded pictures and received sound buffers so far (for diagnostics).
    uint64_t DecodedPictures() const { return decodedPictures_.load(); }
    uint64_t AudioBuffers() const { return audioBuffers_.load(); }

private:
    // Takes ownership of caps.
    bool AddReceiveOnlyTransceiver(GstCaps* caps, bool nack);
    void CreateDescription(bool offer, CreateSdpObserver* observer);
    void SetDescription(bool local, const char* type, const char* sdp, SetSdpObserver* observer);
    void CompleteSetDescription(bool local, uint64_t generation, const std::string& error);

    static void OnPadAdded(GstElement* webrtcbin, GstPad* pad, gpointer self);
    static void OnGatheringState(GObject* webrtcbin, GParamSpec* property, gpointer self);
    static void OnIceConnectionState(GObject* webrtcbin, GParamSpec* property, gpointer self);
    static GstPadProbeReturn OnVideoPacket(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn OnVideoArrival(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn OnReportSent(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static void OnNewJitterBuffer(GstElement* rtpbin, GstElement* jitterbuffer, guint session, guint ssrc,
                                  gpointer self);
    static void OnConnectionState(GObject* webrtcbin, GParamSpec* property, gpointer self);
    static GstFlowReturn OnVideoSample(GstAppSink* appsink, gpointer self);
    static GstPadProbeReturn OnAudioBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void LinkVideo(GstPad* pad);
    void LinkAudio(GstPad* pad);
    void Mark(JoinMilestone milestone);
    // Counts one access unit for the timeline: a key frame or not, and what became of it.
    void CountAccessUnit(bool keyFrame, const H264Decoder::Result& result);
    // Packets missing before this RTP packet of the video; notes which units lost data.
    // Video streaming thread only.
    uint32_t MissingBefore(GstBuffer* packet);
    // Sends a key-frame request (PLI) upstream from a sink pad of the video branch, at
    // most every kKeyFrameAskIntervalNs. Video streaming thread only.
    void AskForKeyFrame(GstPad* sinkPad);
    // Sets how often the RTP session reports (and so how soon it can ask for a lost
    // packet again).
    void PaceReports();
    // Copies what the RTP session counted (retransmission and key-frame requests) into
    // the timeline before the pipeline goes.
    void KeepSessionFigures();
    // Notes when a video packet (not a resend) reached the jitter buffer (its receiving
    // thread).
    void NoteArrival(GstBuffer* packet);
    // How late a packet the jitter buffer hands on came behind the time it was given;
    // then, at most every kResendWaitCheckNs, sets the jitter buffer's wait for a missing
    // packet from what was measured. Video streaming thread only.
    void FollowResendWait(GstBuffer* packet);

    PeerConnectionObserver* observer_;
    const std::string peerAddress_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtcbin_ = nullptr;
    std::unique_ptr<RTCVideoTrack> videoTrack_;
    std::unique_ptr<H264Decoder> decoder_;
    std::unique_ptr<PicturePresenter> presenter_;  // made with the video track
    PlayoutDelay playout_;                         // video streaming thread only

    // Library threads reach this object only through the gate (closed by the destructor).
    std::shared_ptr<CallbackGate> gate_;
    std::mutex mutex_;  // guards the generations and observers below
    bool gatheringReported_ = false;
    uint64_t localGeneration_ = 0;
    uint64_t remoteGeneration_ = 0;
    SetSdpObserver* localObserver_ = nullptr;
    SetSdpObserver* remoteObserver_ = nullptr;

    bool keyFrameSeen_ = false;        // video streaming thread only
    int64_t keyFrameAskedNs_ = 0;      // video streaming thread only
    RtpUnitLoss unitLoss_;             // video streaming thread only
    // When video packets last arrived at the jitter buffer (its receiving thread only), and
    // when the first packet after an outage asked for a key frame (read on the video
    // streaming thread too).
    int64_t lastArrivalNs_ = 0;
    uint16_t lastArrivalSequence_ = 0;
    std::atomic<int64_t> outageAskedNs_{0};
    std::atomic<bool> reportsWatched_{false};
    // The video jitter buffer (a reference held from its creation, on the session's thread).
    std::atomic<GstElement*> videoJitterBuffer_{nullptr};
    // When recent video packets reached the jitter buffer, by sequence number (the receiving
    // thread writes, the video streaming thread reads).
    struct Arrival {
        bool known = false;
        uint16_t sequence = 0;
        int64_t atNs = 0;  // the buffer's time of arrival, on the pipeline's clock
    };
    std::mutex arrivalsMutex_;
    std::array<Arrival, 1024> arrivals_{};
    ResendWait resendWait_;             // video streaming thread only
    int64_t resendWaitCheckedNs_ = 0;   // video streaming thread only
    int64_t resendWaitNs_ = ResendWait::kStartNs;  // as the jitter buffer starts
    std::shared_ptr<JoinTimeline> timeline_;  // std::atomic_load/store: read on library threads
    std::atomic<uint64_t> decodedPictures_{0};
    std::atomic<uint64_t> audioBuffers_{0};
    VideoCodec codecs_[4] = {VideoCodec::H264, VideoCodec::None, VideoCodec::None, VideoCodec::None};
    unsigned bitrate_[3] = {0, 0, 0};
};

}  // namespace qjwebrtc

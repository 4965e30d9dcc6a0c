// Test stand-in for the remote side of the library: one webrtcbin answers a push
// connection's offer and receives its media, a second answers a play connection's
// offer and sends that media on, packet by packet. It also records the RTP time
// stamps that arrive from the push side. Everything stays on 127.0.0.1.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qjtest {

class LoopbackRelay {
public:
    LoopbackRelay();
    ~LoopbackRelay();

    bool Start();
    // Offer envelope in, answer envelope out (with the relay's candidates, unless
    // stripCandidates, which leaves ICE without a single pair).
    bool AnswerPush(const std::string& offerEnvelope, std::string* answerEnvelope, bool stripCandidates = false);
    bool AnswerPlay(const std::string& offerEnvelope, std::string* answerEnvelope);
    // Whether the audio sent to the play side may be repeated on a retransmission stream
    // of its own (the answer then pairs a second SSRC with it); off unless set before
    // AnswerPlay.
    void SetPlayAudioRetransmission(bool on) { playAudioRtx_ = on; }

    // Waits until both of the relay's peer connections are connected (DTLS done), so
    // that nothing sent from then on is dropped for want of keys.
    bool WaitConnected(int timeoutMs);

    // Distinct RTP time stamps that arrived from the push side, in arrival order.
    std::vector<uint32_t> Timestamps(bool video);
    // RTP time stamps of the video pictures that carried an IDR slice, in arrival order.
    std::vector<uint32_t> IdrTimestamps();
    // Payload bytes of each video picture, in the order of Timestamps(true).
    std::vector<size_t> VideoBytes();
    // Asks the push side for a key frame the way a viewer's player does: an upstream
    // force-key-unit event from the video's consumer, which the receiving webrtcbin
    // sends on as a PLI. False before any video arrived.
    bool RequestKeyFrame();

    // The offer SDP texts the relay was given.
    std::string LastPushOffer();
    std::string LastPlayOffer();

    // Envelope codec written independently of the library's.
    static bool UnwrapEnvelope(const std::string& envelope, std::string* type, std::string* sdp);
    static std::string WrapEnvelope(const std::string& type, const std::string& sdp);

private:
    static void OnPushPad(GstElement* webrtc, GstPad* pad, gpointer self);
    void AddSendBranch(bool video);
    static GstFlowReturn OnSample(GstElement* sink, gpointer self);
    bool Answer(GstElement* webrtc, const std::string& offerEnvelope, std::string* answerEnvelope,
                bool stripCandidates, std::string* offerText);

    GMainContext* context_ = nullptr;
    GstElement* pipeline_ = nullptr;
    GstElement* pushSide_ = nullptr;
    GstElement* playSide_ = nullptr;
    std::atomic<GstElement*> videoOut_{nullptr};
    std::atomic<GstElement*> audioOut_{nullptr};
    std::atomic<GstElement*> videoIn_{nullptr};  // the appsink of the pushed video (pipeline owns it)
    std::mutex mutex_;
    std::vector<uint32_t> videoTs_;
    std::vector<uint32_t> audioTs_;
    std::vector<uint32_t> idrTs_;
    std::vector<size_t> videoBytes_;
    std::string pushOffer_;
    std::string playOffer_;
    bool playAudioRtx_ = false;
};

}  // namespace qjtest

// The relay's connection to one viewer: a standard WebRTC peer on the viewer's side,
// our own lean sender on ours. One UDP socket, ICE-lite (we answer the viewer's
// connectivity checks and send to the address it nominated), DTLS for the SRTP keys,
// then every forwarded H.264 and Opus packet rewritten to the viewer's payload types
// and our SSRCs, encrypted and sent: sound at once, video at once as long as it stays
// within a budget per tick, beyond it (a large key frame, a late joiner's start) paced
// from a queue of its own; no thread per viewer. A viewer that stops reading loses its
// own packets in its socket buffer, nobody else's.
// Lost packets are sent again on the RTX stream when the viewer takes one, within a
// budget of its own (a share of its stream), and its key-frame requests are served with
// the hub's held group or go on to the publisher. A viewer whose reports show that its
// link cannot take the whole stream is paced to what it takes (VideoPacer), and when its
// queue grows beyond half a second of that, its pictures are left out up to the next key
// frame, asked for as soon as what it had waiting has gone: it sees fewer pictures, never
// broken ones, and nobody else notices. Where the publisher offers its low-rate stream,
// a viewer whose link takes less than the whole stream gets that stream instead, at the
// rate its link takes: it is switched over at that stream's key frame (and back at the
// whole stream's, once its link has shown that it takes the whole stream with room to
// spare), and its requests for key frames go to that stream alone. A key frame on its way
// is never asked for again.
// Where its media goes, and the consent that moves it, is its ViewerPath.
//
// Every call runs under the hub's lock: forwarding on the publisher's threads,
// OnReadable and OnTick on the relay's I/O thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DtlsTransport.h"
#include "RetransmissionBudget.h"
#include "RtcpFeedback.h"
#include "RtcpReader.h"
#include "RtpPacketHistory.h"
#include "RtpStreamMapper.h"
#include "RtxPacketizer.h"
#include "SrtpSession.h"
#include "UdpEndpoint.h"
#include "VideoPacer.h"
#include "ViewerLinkRate.h"
#include "ViewerPath.h"
#include "ViewerReception.h"

class DtlsCertificate;
class RelayHub;
struct RtcpFeedback;

// The publisher's two video streams: the whole one, and its low-rate second encoding.
enum class VideoLayer { kMain, kLow };

class ViewerSession {
public:
    ViewerSession(uint32_t id, RelayHub* hub, std::shared_ptr<DtlsCertificate> certificate);
    ~ViewerSession();
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    bool Open(const std::string& offer, std::string* answer, std::string* error);
    int Fd() const { return socket_.Fd(); }

    // A packet of either video stream: only the one the viewer gets goes on (the other
    // only at its key frame, when the viewer is to switch to it).
    void ForwardVideo(const uint8_t* packet, size_t size, VideoLayer layer);
    void ForwardAudio(const uint8_t* packet, size_t size);
    // Its link takes only the low-rate stream: it gets that stream, or waits for its
    // key frame.
    bool OnLowLayer() const { return layer_ == VideoLayer::kLow || wantLow_; }
    // The rate of the low-rate stream it needs (kbit/s), 0 when it needs none.
    int LowLayerKbps() const { return OnLowLayer() ? lowKbps_ : 0; }
    // A late joiner's start, or a started viewer's that lost its pictures: the video
    // packets forwarded between these two calls (the held group of pictures) are queued,
    // then go out paced like the rest. For a started viewer they are numbered on after
    // what it already has, and the live packets after them too.
    void BeginCatchUp();
    void EndCatchUp();
    // Whether a held group of that many bytes may go to it now, on top of what already
    // waits: not to a viewer whose link was found too narrow lately (a burst of a whole
    // group would only fill it up and lose more), and within the queue's bound.
    bool CanTakeGroup(size_t bytes) const;
    // The viewer asked for a key frame (it lost pictures) since the last call.
    bool TakePictureLoss() {
        const bool asked = pictureLoss_;
        pictureLoss_ = false;
        return asked;
    }
    // The group last replayed to it (the hub's count of key frames; 0: none).
    uint64_t ReplayedGroup() const { return replayedGroup_; }
    void SetReplayedGroup(uint64_t group) { replayedGroup_ = group; }
    // Reads what the viewer sent.
    void OnReadable();
    // Handshake retransmissions, sender reports, and noticing a viewer that has gone.
    void OnTick();

    uint32_t Id() const { return id_; }
    bool IsLive() const { return live_; }
    // When it became live (monotonic ns; 0 before).
    int64_t LiveSinceNs() const { return liveSinceNs_; }
    // Started with the publisher's current group of pictures.
    bool Primed() const { return primed_; }
    void SetPrimed() { primed_ = true; }
    // Gone: the handshake failed or never finished, the viewer closed or said goodbye,
    // or it has not shown that it plays for longer than a live viewer is ever silent.
    bool IsGone() const { return gone_; }
    // When something authenticated last came from it (monotonic ns): a check, a handshake
    // record or a report. Shows that its program runs, not that it plays.
    int64_t LastHeardNs() const { return lastHeardNs_; }
    // When it last showed that it plays (monotonic ns): a receiver report of its video
    // that acknowledges what was sent to it (ViewerReception), or the first picture
    // sent to it. Before that (no publisher yet) it has nothing to acknowledge: when it
    // was last heard from.
    int64_t LastPlayedNs() const { return videoReception_.SentAny() ? lastPlayedNs_ : lastHeardNs_; }

private:
    struct StreamStats {
        bool sent = false;
        uint32_t lastTimestamp = 0;
        int64_t lastSentNs = 0;
        uint32_t packets = 0;
        uint32_t octets = 0;
    };

    // Sends a video packet the pacer let go (plain RTP as the viewer gets it), or a
    // packet sent again (plain RTX).
    void SendVideo(const uint8_t* packet, size_t size);
    void SendResend(const uint8_t* packet, size_t size);
    // Sends the rewritten packet in out_ (size bytes of plain RTP).
    void Transmit(StreamStats* stats, bool video, size_t size);
    void SendProtectedRtp(uint8_t* packet, size_t size);
    void OnDtls(const uint8_t* data, size_t size);
    void OnRtcp(uint8_t* data, size_t size);
    void ReadReports(const RtcpFeedback& feedback, int64_t nowNs);
    void Retransmit(const RtcpFeedback& feedback);
    // Lost packets it asked for could not all be sent again: a key frame serves it.
    void AskKeyFrameForLoss(int64_t nowNs);
    // Its pictures are left out and what it had waiting has gone: a key frame, now.
    void AskKeyFrameToResume(int64_t nowNs);
    // A key frame of the stream it gets (or is switching to).
    void AskKeyFrame();
    // Which stream its link takes, from what its link takes and what the whole stream
    // carries; the rate it needs of the low-rate one.
    void ChooseLayer(int64_t nowNs);
    // Starts on the other stream with this packet (its key frame's first).
    void SwitchTo(VideoLayer layer);
    int64_t ResendGapNs() const;
    // The compact NTP time the reports carry (0: none went).
    uint32_t SendSenderReports();
    // Probes a limited viewer's link (see ViewerLinkRate): padding made of copies of its
    // newest video packets on the RTX stream, then a sender report behind them.
    void ProbeLink(int64_t nowNs);
    // Whether a report is consistent with what we sent it: it counts no packet we never
    // sent, and the sender report it answers (if any) is one of ours.
    bool ReportConsistent(const RtcpFeedback::Report& report) const;
    void CheckHandshake();
    // Silence, a handshake never finished: whether it has gone.
    bool CheckGone(int64_t nowNs);
    // The last packet of a paused stream once more (see OnTick).
    void ResendTail(int64_t nowNs);
    // What its link takes changed: the pacer, the stream it gets, and a word in the log.
    void LinkRateChanged(bool wasLimited, int64_t nowNs);
    void MarkGone();

    uint32_t id_;
    RelayHub* hub_;
    std::shared_ptr<DtlsCertificate> certificate_;
    UdpEndpoint socket_;
    std::unique_ptr<ViewerPath> path_;
    std::unique_ptr<DtlsTransport> dtls_;
    bool dtlsClient_ = false;
    SrtpSession sendSrtp_;
    SrtpSession receiveSrtp_;
    std::unique_ptr<RtpStreamMapper> videoMapper_;
    std::unique_ptr<RtpStreamMapper> audioMapper_;
    std::unique_ptr<RtpPacketHistory> videoHistory_;  // with an RTX stream only
    std::unique_ptr<RtxPacketizer> rtx_;
    RtcpReader rtcpReader_;
    StreamStats videoStats_;
    StreamStats audioStats_;
    std::string cname_;

    // What the viewer's reports tell: the round trip, its loss, its link.
    int64_t roundTripNs_ = -1;
    uint8_t fractionLost_ = 0;
    int64_t lossReportNs_ = 0;
    int64_t keyFrameAskedNs_ = 0;
    bool pictureLoss_ = false;
    uint64_t replayedGroup_ = 0;
    RetransmissionBudget resendBudget_;
    ViewerLinkRate linkRate_;
    // The last report that found its link limited (0: none yet).
    int64_t limitedReportNs_ = 0;

    bool live_ = false;
    bool gone_ = false;
    bool primed_ = false;
    int64_t openedNs_ = 0;
    int64_t liveSinceNs_ = 0;
    int64_t lastHeardNs_ = 0;
    int64_t lastPlayedNs_ = 0;
    int64_t nextReportNs_ = 0;
    ViewerReception videoReception_;

    // Its pictures on their way; a held group is being queued while catchingUp_.
    VideoPacer pacer_;
    bool catchingUp_ = false;
    int64_t droppingLoggedNs_ = 0;

    // The stream it gets, whether its link wants the low-rate one, since when, when that
    // stream's key frame was last asked for on its account, and until when it is not
    // tried again (it did not come). lowKbps_: the rate it needs of it.
    VideoLayer layer_ = VideoLayer::kMain;
    bool wantLow_ = false;
    int64_t lowWantedNs_ = 0;
    int64_t lowAskedNs_ = 0;
    int64_t noLowUntilNs_ = 0;
    int lowKbps_ = 0;
    // Original video sent and its packets the viewer asked for (the first time each)
    // since requestedSinceNs_, for a link whose reports do not come.
    uint64_t videoPacketsSent_ = 0;
    uint64_t videoBytesSent_ = 0;
    uint64_t packetsAskedFor_ = 0;
    int64_t requestedSinceNs_ = 0;
    // Its sound's rate, which the low-rate stream leaves room for.
    uint64_t audioBytes_ = 0;
    int64_t audioSinceNs_ = 0;
    uint64_t audioBytesPerSecond_ = 0;

    static constexpr size_t kBufferSize = 1600;
    uint8_t out_[kBufferSize];
    // The newest video packet as it went out (protected), sent once more when nothing
    // follows it soon: see OnTick.
    uint8_t lastVideo_[kBufferSize];
    size_t lastVideoSize_ = 0;
    int64_t lastVideoNs_ = 0;
    // The newest video packet's sequence number as the viewer gets it, and how far back
    // from it the next padding copy is taken.
    uint16_t newestVideoSequence_ = 0;
    uint16_t paddingBack_ = 0;
    // The sender reports sent lately (compact NTP).
    static constexpr int kSentReports = 16;
    uint32_t sentReports_[kSentReports] = {};
    int sentReportNext_ = 0;
    // Reports not consistent with what we sent (said in the log once in a while).
    uint64_t inconsistentReports_ = 0;
    int64_t inconsistentLoggedNs_ = 0;
    uint64_t unaskedLogged_ = 0;
    // When the whole stream's key frame was last asked for on its way back to it.
    int64_t mainAskedNs_ = 0;
    uint8_t in_[kBufferSize * 2];
};

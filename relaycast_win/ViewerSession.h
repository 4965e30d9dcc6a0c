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
// link cannot take the whole stream is paced to what it takes, and when its queue grows
// beyond half a second of that, its pictures are left out up to the next key frame, asked for
// as soon as what it had waiting has gone: it sees fewer pictures, never broken ones, and
// nobody else notices.
// Its media goes to the address it nominated; moving it to another one waits until that
// address has answered a check of ours signed with the viewer's own credentials, so a
// forged check cannot aim the stream at a machine that never asked for it.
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
#include "RtcpReader.h"
#include "RtpPacketHistory.h"
#include "RtpStreamMapper.h"
#include "RtxPacketizer.h"
#include "SrtpSession.h"
#include "UdpEndpoint.h"
#include "ViewerLinkRate.h"

class DtlsCertificate;
class RelayHub;
struct RtcpFeedback;

class ViewerSession {
public:
    ViewerSession(uint32_t id, RelayHub* hub, std::shared_ptr<DtlsCertificate> certificate);
    ~ViewerSession();
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    bool Open(const std::string& offer, std::string* answer, std::string* error);
    int Fd() const { return socket_.Fd(); }

    void ForwardVideo(const uint8_t* packet, size_t size);
    void ForwardAudio(const uint8_t* packet, size_t size);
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
    // or nothing authenticated came from it for longer than a live viewer is ever silent.
    bool IsGone() const { return gone_; }

private:
    struct StreamStats {
        bool sent = false;
        uint32_t lastTimestamp = 0;
        int64_t lastSentNs = 0;
        uint32_t packets = 0;
        uint32_t octets = 0;
    };

    // A check of an address the viewer nominated, before its media may move there.
    struct ConsentProbe {
        bool active = false;
        sockaddr_in to = {};
        uint8_t transactionId[12] = {};
        int64_t sentNs = 0;
        int attempts = 0;
    };

    // Whether the picture this packet belongs to goes to the viewer (decided at its
    // first packet).
    bool AdmitPicture(const uint8_t* packet, size_t size);
    // Video bytes queued and not sent yet, and how many may wait before pictures are left out.
    size_t Backlog() const { return queued_.size() - queuedSent_; }
    size_t BacklogLimit() const;
    // Sends queued video within the budget of this tick.
    void SendQueued();
    // Sends the rewritten packet in out_ (size bytes of plain RTP).
    void Transmit(StreamStats* stats, bool video, size_t size);
    void SendProtectedRtp(uint8_t* packet, size_t size);
    void OnStun(const uint8_t* data, size_t size, const sockaddr_in& from);
    void OnConsentAnswer(const uint8_t* data, size_t size, const sockaddr_in& from);
    // The viewer nominated `to`: its media moves there once the address has answered.
    void AskToMove(const sockaddr_in& to, int64_t nowNs);
    // Starts a check of the address last nominated, when one is due.
    void ProbeWanted(int64_t nowNs);
    void SendConsentProbe();
    void MoveIfDue(int64_t nowNs);
    void OnDtls(const uint8_t* data, size_t size);
    void OnRtcp(uint8_t* data, size_t size);
    void ReadReports(const RtcpFeedback& feedback, int64_t nowNs);
    void Retransmit(const RtcpFeedback& feedback);
    // Lost packets it asked for could not all be sent again: a key frame serves it.
    void AskKeyFrameForLoss(int64_t nowNs);
    int64_t ResendGapNs() const;
    void SendSenderReports();
    void CheckHandshake();
    void MarkGone();
    bool Validated(const sockaddr_in& from) const;

    uint32_t id_;
    RelayHub* hub_;
    std::shared_ptr<DtlsCertificate> certificate_;
    UdpEndpoint socket_;
    std::string localUfrag_;
    std::string localPwd_;
    std::string remoteUfrag_;
    std::string remotePwd_;
    uint64_t tieBreaker_ = 0;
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

    // The viewer's addresses that passed a connectivity check, and the one we send to.
    static constexpr int kMaxValidated = 4;
    sockaddr_in validated_[kMaxValidated] = {};
    int validatedCount_ = 0;
    sockaddr_in remote_ = {};
    bool hasRemote_ = false;
    int64_t movedNs_ = 0;
    // The address the viewer nominated last, while its media is elsewhere.
    sockaddr_in wanted_ = {};
    bool hasWanted_ = false;
    ConsentProbe probe_;
    int64_t probeStartedNs_ = 0;
    // An address that answered our check but waits for the next move allowed.
    sockaddr_in consented_ = {};
    bool hasConsented_ = false;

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
    int64_t nextReportNs_ = 0;

    // Video waiting to be paced out (length-prefixed packets, already rewritten for the
    // viewer), how far it has gone, and how many bytes may still go in this tick (below
    // zero: what the last packet overdrew). Held: a catch-up is being queued.
    bool holding_ = false;
    std::vector<uint8_t> queued_;
    size_t queuedSent_ = 0;
    int64_t budget_ = 0;
    int64_t tickNs_ = 0;
    // The picture being forwarded (its RTP timestamp as the publisher sent it), whether it
    // goes out, and whether pictures are left out up to the next key frame.
    bool inPicture_ = false;
    uint32_t pictureTimestamp_ = 0;
    bool pictureAdmitted_ = true;
    bool dropping_ = false;
    int64_t droppingLoggedNs_ = 0;

    static constexpr size_t kBufferSize = 1600;
    uint8_t out_[kBufferSize];
    // The newest video packet as it went out (protected), sent once more when nothing
    // follows it soon: see OnTick.
    uint8_t lastVideo_[kBufferSize];
    size_t lastVideoSize_ = 0;
    int64_t lastVideoNs_ = 0;
    uint8_t in_[kBufferSize * 2];
};

#include "ViewerSession.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AnswerWriter.h"
#include "GopCache.h"
#include "NetAdapterSource.h"
#include "NetPolicy.h"
#include "OfferCodecs.h"
#include "OfferTransport.h"
#include "OutageTimings.h"
#include "RelayHub.h"
#include "RtcpClock.h"
#include "RtcpFeedback.h"
#include "RtcpWriter.h"
#include "StunMessage.h"
#include "TimeUtil.h"

namespace {

constexpr uint32_t kVideoClockRate = 90000;
constexpr uint32_t kAudioClockRate = 48000;
// Room for a late joiner's whole group of pictures sent in one go.
constexpr int kSendBufferBytes = 4 * 1024 * 1024;
// Lost packets a viewer can still ask for: a joiner's start (a held group of up to a
// second and a half, led by a key frame of a few hundred kB, some 500 packets sent
// within a few ticks) and the live packets after it; 1.5 MB per viewer.
constexpr size_t kHistorySlots = 1024;
// A viewer's datagrams read per wake-up before others get their turn.
constexpr int kReadsPerWakeUp = 64;
// At most this many packets resent for one request (the viewer asks again for the rest).
constexpr size_t kMaxRetransmissionsPerRequest = 64;
// A packet asked for again is sent again once its last copy has had a round trip to
// arrive (before that, the request crossed the copy), within these bounds; until the
// viewer's reports tell its round trip, the least. A viewer asks again for as long as
// the packet could still be shown: refused repeats (at one and a half round trips, at
// least 20 ms, against a viewer repeating every 50 ms) left packets lost for good.
constexpr int64_t kMinResendGapNs = 10ll * 1000 * 1000;
constexpr int64_t kMaxResendGapNs = 200ll * 1000 * 1000;
// A viewer's own loss, as its last report within this time tells, makes lost packets
// that can no longer be sent again worth a key frame; at most one asked for a second.
constexpr int64_t kLossEvidenceNs = 3000ll * 1000 * 1000;
constexpr int64_t kKeyFrameAskGapNs = 1000ll * 1000 * 1000;
// A viewer that has not finished connecting by then never will.
constexpr int64_t kConnectLimitNs = 20ll * 1000 * 1000 * 1000;
constexpr int64_t kReportIntervalNs = 1000ll * 1000 * 1000;
// Longer than the gap between two pictures of a moving screen (20 per second), so that
// only a stream that pauses sends its last packet again.
constexpr int64_t kTailResendNs = 120ll * 1000 * 1000;
// A weak viewer's pictures may be left out every few seconds; said once in a while.
constexpr int64_t kDroppingLogGapNs = 30000ll * 1000 * 1000;
// A viewer whose link was limited this recently gets no held group on its requests for a
// key frame: a narrow link's limit is lifted and found again every few seconds.
constexpr int64_t kNarrowLinkMemoryNs = 10000ll * 1000 * 1000;
// How often the lost-packet requests of a viewer whose reports do not come are counted
// against what was sent to it.
constexpr int64_t kRequestedLossIntervalNs = 400ll * 1000 * 1000;
// A viewer whose last report showed more loss than this gets no held group: it would
// only overflow its link again. (A tenth lost at random leaves room for it.)
constexpr double kGroupRefusedLoss = 0.3;
// A request for a key frame that comes within a round trip (and this much for either
// side's scheduling) of the last one's end leaving crossed that key frame on its way.
constexpr int64_t kKeyFrameArrivalNs = 30ll * 1000 * 1000;
// A viewer gets the low-rate stream when its link takes less than this share of the whole
// stream, and the whole stream again once its link takes this much more than it.
constexpr double kLowLayerBelow = 0.9;
constexpr double kMainLayerAbove = 1.3;
// The low-rate stream's rate: this share of what the link takes, its sound aside (the
// rest is room for resent packets), and not less than kMinLowKbps.
constexpr double kLowLayerShare = 0.9;
constexpr int kMinLowKbps = 64;
// A low-rate stream that has not come within this long is not there (an older host):
// the viewer stays on the whole stream, its pictures left out as before, and tries again
// after kLowRetryNs.
constexpr int64_t kLowWaitNs = 4000ll * 1000 * 1000;
constexpr int64_t kLowRetryNs = 30000ll * 1000 * 1000;
// A viewer switching to the low-rate stream asks for its key frame again this often.
constexpr int64_t kLowAskGapNs = 1000ll * 1000 * 1000;
// A viewer whose link takes the whole stream again gets that stream's key frame asked for
// on its way back (the publisher's own may be many seconds away), at most this often: a
// link that comes and goes cannot make the others' stream heavier than that.
constexpr int64_t kMainAskGapNs = 10000ll * 1000 * 1000;
// A probe aims at what the whole stream needs, this much above it.
constexpr double kProbeAboveMain = 1.05;
// Padding copies go out at most this many a tick, taken from the newest this many
// packets back.
constexpr int kPaddingPerTick = 48;
constexpr uint16_t kPaddingDepth = 32;
// Inconsistent reports are said in the log at most this often.
constexpr int64_t kInconsistentLogGapNs = 30000ll * 1000 * 1000;

// A connected viewer that has not shown for this long that it plays (by a receiver
// report that acknowledges what it was sent: OutageTimings.h) has gone, whatever else
// it still sends. Viewers report at least every second or two, but a link that drops
// out (a pulled cable, a Wi-Fi hand-over) silences them for as long as it lasts, and a
// viewer's own connection outlives up to 30 s of that (its consent to receive lasts
// 30 s): we keep it a little longer than that, so that it finds us still sending to it
// when its link returns. The host's WebSocket time-out is longer, so that the relay
// never serves a member the host let go. The environment variable QJ_RELAY_SILENCE_MS
// may shorten it (tests of many leaves).
constexpr long kSilenceLimitMs = OutageTimings::kRelaySilenceMs;

int64_t SilenceLimitNs() {
    static const int64_t limit = [] {
        const char* text = getenv("QJ_RELAY_SILENCE_MS");
        long ms = text ? strtol(text, nullptr, 10) : 0;
        return (ms >= 1000 ? ms : kSilenceLimitMs) * 1000000ll;
    }();
    return limit;
}

template <typename T>
T RandomNonZero() {
    T value = 0;
    while (value == 0)
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) value = static_cast<T>(rand());
    return value;
}

// Where viewers can reach us: loopback only when told so, else every adapter's
// address and loopback last, for a viewer on this machine (its offer carries only
// loopback when the machine's other interfaces have no carrier).
std::vector<std::string> CandidateAddresses(std::string* bindAddress) {
    if (NetPolicy::LoopbackOnly()) {
        *bindAddress = "127.0.0.1";
        return {"127.0.0.1"};
    }
    *bindAddress = "0.0.0.0";
    std::vector<std::string> addresses;
    for (const NetAdapter& adapter : NetAdapterSource::CreateSystem()->Adapters())
        if (!adapter.ip.empty() && !NetPolicy::IsLoopbackIPv4(adapter.ip)) addresses.push_back(adapter.ip);
    addresses.push_back("127.0.0.1");
    return addresses;
}

}  // namespace

ViewerSession::ViewerSession(uint32_t id, RelayHub* hub, std::shared_ptr<DtlsCertificate> certificate)
    : id_(id),
      hub_(hub),
      certificate_(std::move(certificate)),
      videoReception_(int64_t(OutageTimings::kPlayedReportLagMs) * 1000 * 1000),
      pacer_([this](const uint8_t* packet, size_t size) { SendVideo(packet, size); },
             [this](const uint8_t* packet, size_t size) { SendResend(packet, size); }) {}

ViewerSession::~ViewerSession() {
    // A viewer still there learns at once that we are gone.
    if (dtls_ && dtls_->State() == DtlsState::kConnected) dtls_->Close();
}

bool ViewerSession::Open(const std::string& offer, std::string* answer, std::string* error) {
    OfferCodecs codecs;
    if (!OfferCodecs::Parse(offer, &codecs, error)) return false;
    if (codecs.h264PayloadType < 0) {
        *error = "the offer cannot receive H.264 (packetization-mode 1)";
        return false;
    }
    OfferTransport transport;
    if (!OfferTransport::Parse(offer, &transport, error)) return false;
    if (!certificate_) {
        *error = "no DTLS certificate";
        return false;
    }

    AnswerParams params;
    std::string bindAddress;
    params.candidateAddresses = CandidateAddresses(&bindAddress);
    if (!socket_.Open(bindAddress, kSendBufferBytes, error)) return false;
    params.port = socket_.Port();
    ViewerPath::Credentials credentials;
    credentials.localUfrag = StunMessage::RandomIceString(8);
    credentials.localPwd = StunMessage::RandomIceString(24);
    if (credentials.localUfrag.empty() || credentials.localPwd.empty()) {
        *error = "no random numbers for the ICE credentials";
        return false;
    }
    credentials.remoteUfrag = transport.iceUfrag;
    credentials.remotePwd = transport.icePwd;
    credentials.tieBreaker = RandomNonZero<uint64_t>();
    params.iceUfrag = credentials.localUfrag;
    params.icePwd = credentials.localPwd;
    path_ = std::make_unique<ViewerPath>(id_, std::move(credentials),
                                         [this](const uint8_t* data, size_t size, const sockaddr_in& to) {
                                             socket_.SendTo(data, size, to);
                                         });
    params.fingerprint = certificate_->Fingerprint();
    params.setup = AnswerWriter::SetupFor(transport.setup);
    params.videoSsrc = RandomNonZero<uint32_t>();
    do params.videoRtxSsrc = RandomNonZero<uint32_t>();
    while (params.videoRtxSsrc == params.videoSsrc);
    do params.audioSsrc = RandomNonZero<uint32_t>();
    while (params.audioSsrc == params.videoSsrc || params.audioSsrc == params.videoRtxSsrc);
    cname_ = "relay-" + StunMessage::RandomIceString(12);
    for (char& c : cname_)
        if (c == '+' || c == '/') c = 'x';
    params.cname = cname_;
    params.sessionId = RandomNonZero<uint64_t>() >> 2;

    int videoSection = -1, audioSection = -1;
    *answer = AnswerWriter::Write(transport, codecs, params, &videoSection, &audioSection);
    if (videoSection < 0) {
        *error = "the offer has no section that can receive our video";
        return false;
    }
    videoMapper_ = std::make_unique<RtpStreamMapper>(codecs.h264PayloadType, params.videoSsrc, kVideoClockRate);
    rtcpReader_.AddMediaSsrc(params.videoSsrc);
    if (codecs.h264RtxPayloadType >= 0) {
        videoHistory_ = std::make_unique<RtpPacketHistory>(kHistorySlots);
        // It asks for what it misses: loss it never asked for is not its link's.
        linkRate_.SetAsksForLoss(true);
        rtx_ = std::make_unique<RtxPacketizer>(params.videoRtxSsrc, static_cast<uint8_t>(codecs.h264RtxPayloadType),
                                               RandomNonZero<uint16_t>());
        rtcpReader_.AddMediaSsrc(params.videoRtxSsrc);
    }
    if (audioSection >= 0) {
        audioMapper_ = std::make_unique<RtpStreamMapper>(codecs.opusPayloadType, params.audioSsrc, kAudioClockRate);
        rtcpReader_.AddMediaSsrc(params.audioSsrc);
    } else {
        printf("relaycast_win: viewer %u offers no Opus; sending video only\n", id_);
    }

    dtlsClient_ = params.setup == "active";
    dtls_ = std::make_unique<DtlsTransport>(
        certificate_, dtlsClient_ ? DtlsRole::kClient : DtlsRole::kServer, transport.fingerprint,
        [this](const uint8_t* data, size_t size) {
            if (path_->HasRemote()) socket_.SendTo(data, size, path_->Remote());
        });
    // A server waits for the viewer's hello; a client starts once it knows where to.
    if (!dtlsClient_) dtls_->Start();
    openedNs_ = NowNs();
    printf("relaycast_win: viewer %u connecting\n", id_);
    return true;
}

void ViewerSession::ForwardVideo(const uint8_t* packet, size_t size, VideoLayer layer) {
    if (!videoMapper_ || !live_ || gone_) return;
    // What the whole stream carries, whichever stream the viewer gets.
    if (layer == VideoLayer::kMain && !catchingUp_) linkRate_.OnStream(size);
    const bool keyFrame = GopCache::CarriesSequenceParameterSet(packet, size);
    if (layer != layer_) {
        // The other stream, from its key frame's first packet on, once the picture under
        // way has gone whole.
        const VideoLayer wanted = wantLow_ ? VideoLayer::kLow : VideoLayer::kMain;
        if (layer != wanted || !keyFrame || !pacer_.BetweenPictures()) return;
        SwitchTo(layer);
    }
    const int64_t now = NowNs();
    const bool wasDropping = pacer_.Dropping();
    if (!pacer_.Admit(GopCache::Timestamp(packet, size), keyFrame, size, now)) {
        videoMapper_->Skip(packet, size);
        if (!wasDropping && pacer_.Dropping() &&
            (droppingLoggedNs_ == 0 || now - droppingLoggedNs_ >= kDroppingLogGapNs)) {
            droppingLoggedNs_ = now;
            printf("relaycast_win: viewer %u cannot keep up (%zu bytes waiting, its link takes %llu kbit/s): "
                   "pictures left out up to the next key frame\n",
                   id_, pacer_.Backlog(), static_cast<unsigned long long>(linkRate_.BytesPerSecond() * 8 / 1000));
        }
        return;
    }
    const size_t written = videoMapper_->Map(packet, size, out_, kBufferSize - SrtpSession::kMaxRtpTrailer);
    if (written < 12) return;
    pacer_.Add(out_, written, now);
}

void ViewerSession::SwitchTo(VideoLayer layer) {
    // What waits of the other stream would only delay this one's key frame.
    uint16_t lastKept = 0;
    if (pacer_.DropWaiting(&lastKept)) videoMapper_->Withdraw(lastKept);
    layer_ = layer;
    printf("relaycast_win: viewer %u gets the %s stream\n", id_, layer == VideoLayer::kLow ? "low-rate" : "whole");
}

void ViewerSession::ChooseLayer(int64_t nowNs) {
    const uint64_t whole = hub_->VideoBytesPerSecondLocked(nowNs);
    const bool limited = linkRate_.Limited();
    const double rate = static_cast<double>(linkRate_.BytesPerSecond());
    if (!wantLow_) {
        if (limited && whole > 0 && rate < kLowLayerBelow * static_cast<double>(whole) && nowNs >= noLowUntilNs_) {
            wantLow_ = true;
            lowWantedNs_ = nowNs;
            lowAskedNs_ = 0;
        }
    } else if (!limited || rate >= kMainLayerAbove * static_cast<double>(whole)) {
        // Back at the whole stream's next key frame, asked for now once in a while.
        wantLow_ = false;
        if (layer_ == VideoLayer::kLow && (mainAskedNs_ == 0 || nowNs - mainAskedNs_ >= kMainAskGapNs)) {
            mainAskedNs_ = nowNs;
            hub_->RequestKeyFrame();
        }
        printf("relaycast_win: viewer %u: its link takes the whole stream again (%llu kbit/s)\n", id_,
               static_cast<unsigned long long>(linkRate_.BytesPerSecond() * 8 / 1000));
    } else if (layer_ != VideoLayer::kLow && !hub_->LowVideoFlowingLocked(nowNs) && nowNs - lowWantedNs_ > kLowWaitNs) {
        printf("relaycast_win: viewer %u: no low-rate stream came; its pictures are left out instead\n", id_);
        wantLow_ = false;
        noLowUntilNs_ = nowNs + kLowRetryNs;
    }
    if (wantLow_ && layer_ != VideoLayer::kLow && (lowAskedNs_ == 0 || nowNs - lowAskedNs_ >= kLowAskGapNs)) {
        lowAskedNs_ = nowNs;
        hub_->RequestLowKeyFrame();
    }
    if (limited) {
        const double video = (rate - static_cast<double>(audioBytesPerSecond_)) * kLowLayerShare;
        lowKbps_ = std::max(kMinLowKbps, static_cast<int>(video * 8 / 1000));
    }
}

void ViewerSession::AskKeyFrame() {
    if (OnLowLayer())
        hub_->RequestLowKeyFrame();
    else
        hub_->RequestKeyFrame();
}

void ViewerSession::BeginCatchUp() {
    catchingUp_ = true;
    if (videoMapper_) videoMapper_->Restart();
    pacer_.BeginGroup();
}

bool ViewerSession::CanTakeGroup(size_t bytes) const {
    if (linkRate_.Limited() || (limitedReportNs_ != 0 && NowNs() - limitedReportNs_ < kNarrowLinkMemoryNs))
        return false;
    // Nor to one whose link lost much lately, before it is found narrow: a joiner's start
    // that overflowed it was sent to it again and again at each key frame.
    if (linkRate_.LastLoss() > kGroupRefusedLoss) return false;
    return pacer_.HasRoomFor(bytes);
}

void ViewerSession::EndCatchUp() {
    catchingUp_ = false;
    pacer_.EndGroup(NowNs());
}

void ViewerSession::SendVideo(const uint8_t* packet, size_t size) {
    if (packet != out_) memcpy(out_, packet, size);
    Transmit(&videoStats_, true, size);
}

void ViewerSession::SendResend(const uint8_t* packet, size_t size) {
    if (!live_ || gone_) return;
    if (packet != out_) memcpy(out_, packet, size);
    linkRate_.OnSent(size);
    SendProtectedRtp(out_, size);
}

void ViewerSession::ForwardAudio(const uint8_t* packet, size_t size) {
    if (!audioMapper_ || !live_ || gone_) return;
    const size_t written = audioMapper_->Map(packet, size, out_, kBufferSize - SrtpSession::kMaxRtpTrailer);
    if (written < 12) return;
    // Sound never waits, but it uses the viewer's link as much as pictures do: a limited
    // viewer's video leaves room for it.
    pacer_.Charge(written);
    audioBytes_ += written;
    linkRate_.OnSound(written);
    Transmit(&audioStats_, false, written);
}

void ViewerSession::Transmit(StreamStats* stats, bool video, size_t written) {
    if (!live_ || gone_) return;
    if (video && videoHistory_)
        videoHistory_->Store(static_cast<uint16_t>((out_[2] << 8) | out_[3]), out_, written);
    stats->sent = true;
    stats->lastTimestamp =
        (uint32_t(out_[4]) << 24) | (uint32_t(out_[5]) << 16) | (uint32_t(out_[6]) << 8) | uint32_t(out_[7]);
    stats->lastSentNs = NowNs();
    stats->packets++;
    stats->octets += static_cast<uint32_t>(written - 12);
    if (video) {
        ++videoPacketsSent_;
        videoBytesSent_ += written;
        resendBudget_.OnStreamSent(stats->lastSentNs, written);
        linkRate_.OnSent(written);
        newestVideoSequence_ = static_cast<uint16_t>((out_[2] << 8) | out_[3]);
        linkRate_.OnVideoPacket(written, newestVideoSequence_);
    }
    const uint16_t sequence = static_cast<uint16_t>((out_[2] << 8) | out_[3]);
    const size_t protectedSize = sendSrtp_.ProtectRtp(out_, written, kBufferSize);
    if (protectedSize == 0) return;
    socket_.SendTo(out_, protectedSize, path_->Remote());
    if (video) {
        // Its reports have something to acknowledge from now on.
        if (!videoReception_.SentAny()) lastPlayedNs_ = stats->lastSentNs;
        videoReception_.OnSent(sequence, stats->lastSentNs);
    }
    // The first report goes right behind the first picture's first packet, ahead of the
    // rest of a joiner's start: its round trip is the link's own, before any queue, and a
    // queue that fills behind it shows in the round trips after it.
    if (video && stats->packets == 1) {
        SendSenderReports();
        nextReportNs_ = stats->lastSentNs + kReportIntervalNs;
    }
    if (video) {
        // Kept as sent: protecting the same packet a second time is refused.
        memcpy(lastVideo_, out_, protectedSize);
        lastVideoSize_ = protectedSize;
        lastVideoNs_ = stats->lastSentNs;
    }
}

void ViewerSession::SendProtectedRtp(uint8_t* packet, size_t size) {
    size_t protectedSize = sendSrtp_.ProtectRtp(packet, size, kBufferSize);
    if (protectedSize > 0) socket_.SendTo(packet, protectedSize, path_->Remote());
}

void ViewerSession::OnReadable() {
    for (int i = 0; i < kReadsPerWakeUp && !gone_; ++i) {
        sockaddr_in from{};
        long size = socket_.ReceiveFrom(in_, sizeof in_, &from);
        if (size <= 0) break;
        uint8_t first = in_[0];
        // One port carries STUN, DTLS and SRTP; the first byte tells them apart.
        if (first <= 3) {
            const int64_t now = NowNs();
            if (path_->OnStun(in_, static_cast<size_t>(size), from, live_, now)) lastHeardNs_ = now;
            // A client starts its handshake once it knows where to.
            if (path_->HasRemote() && dtlsClient_ && dtls_->State() == DtlsState::kNew) dtls_->Start();
        } else if (first >= 20 && first <= 63 && path_->Validated(from)) {
            OnDtls(in_, static_cast<size_t>(size));
        } else if (first >= 128 && first <= 191 && live_ && path_->Validated(from) && size >= 8 && in_[1] >= 192 &&
                   in_[1] <= 223) {
            OnRtcp(in_, static_cast<size_t>(size));
        }
    }
}

void ViewerSession::OnDtls(const uint8_t* data, size_t size) {
    dtls_->Receive(data, size);
    lastHeardNs_ = NowNs();
    CheckHandshake();
}

void ViewerSession::CheckHandshake() {
    DtlsState state = dtls_->State();
    if (state == DtlsState::kFailed) {
        printf("relaycast_win: viewer %u failed: %s\n", id_, dtls_->Error().c_str());
        MarkGone();
        return;
    }
    if (state == DtlsState::kClosed) {
        MarkGone();
        return;
    }
    if (state != DtlsState::kConnected || live_) return;
    SrtpKeyMaterial keys;
    if (!dtls_->KeyMaterial(&keys) ||
        !sendSrtp_.Init(static_cast<SrtpProfile>(keys.profile), keys.localKey, keys.localSalt) ||
        !receiveSrtp_.Init(static_cast<SrtpProfile>(keys.profile), keys.remoteKey, keys.remoteSalt)) {
        OPENSSL_cleanse(&keys, sizeof keys);
        printf("relaycast_win: viewer %u failed: no SRTP keys\n", id_);
        MarkGone();
        return;
    }
    OPENSSL_cleanse(&keys, sizeof keys);
    live_ = true;
    pacer_.OnTick(NowNs());
    lastHeardNs_ = NowNs();
    liveSinceNs_ = lastHeardNs_;
    lastPlayedNs_ = lastHeardNs_;
    nextReportNs_ = lastHeardNs_;
    printf("relaycast_win: viewer %u connected\n", id_);
    hub_->ViewerLive(id_);
    // The hub starts it (its decoder needs a key frame) right after this call.
}

void ViewerSession::OnRtcp(uint8_t* data, size_t size) {
    size_t plain = receiveSrtp_.UnprotectRtcp(data, size);
    if (plain == 0) return;
    lastHeardNs_ = NowNs();
    RtcpFeedback feedback;
    rtcpReader_.Parse(data, plain, feedback);
    ReadReports(feedback, lastHeardNs_);
    // The hub serves it once this read is done: perhaps with the group it holds, sent
    // to this viewer alone.
    // A request for a key frame while one is on its way to it crossed that key frame.
    if (feedback.pictureLoss && !pacer_.KeyFrameUnderWay(lastHeardNs_, kKeyFrameArrivalNs + std::max<int64_t>(roundTripNs_, 0))) {
        pictureLoss_ = true;
        // A limited viewer's pictures up to its next key frame would only fill its link
        // while that key frame comes: left out, so that the key frame finds the link empty.
        uint16_t lastKept = 0;
        if (linkRate_.Limited() && pacer_.DropToKeyFrame(&lastKept)) videoMapper_->Withdraw(lastKept);
    }
    if (feedback.nackCount > 0) Retransmit(feedback);
    if (feedback.bye) {
        printf("relaycast_win: viewer %u said goodbye\n", id_);
        MarkGone();
    }
}

void ViewerSession::ReadReports(const RtcpFeedback& feedback, int64_t nowNs) {
    for (size_t i = 0; i < feedback.reportCount; ++i) {
        const RtcpFeedback::Report& report = feedback.reports[i];
        if (report.ssrc != videoMapper_->Ssrc()) continue;
        if (videoReception_.Acknowledges(report.highestSequence, nowNs)) lastPlayedNs_ = nowNs;
        if (!ReportConsistent(report)) {
            ++inconsistentReports_;
            if (inconsistentLoggedNs_ == 0 || nowNs - inconsistentLoggedNs_ >= kInconsistentLogGapNs) {
                inconsistentLoggedNs_ = nowNs;
                printf("relaycast_win: viewer %u reports what it was never sent (%llu so far): not believed\n", id_,
                       static_cast<unsigned long long>(inconsistentReports_));
            }
            continue;
        }
        fractionLost_ = report.fractionLost;
        lossReportNs_ = nowNs;
        const int64_t micros = RtcpClock::RoundTripMicros(RtcpClock::CompactNtp(RtcpClock::NtpNow()),
                                                          report.lastSenderReport,
                                                          report.delaySinceLastSenderReport);
        ViewerLinkRate::Reception reception;
        reception.fractionLost = report.fractionLost;
        reception.counted = true;
        reception.highestSequence = report.highestSequence;
        reception.cumulativeLost = report.cumulativeLost;
        reception.lastSenderReport = report.lastSenderReport;
        if (report.lastSenderReport != 0 && micros >= 0 && micros < 10ll * 1000 * 1000) {
            reception.roundTripNs = micros * 1000;
            roundTripNs_ = roundTripNs_ < 0 ? micros * 1000 : (7 * roundTripNs_ + micros * 1000) / 8;
        }
        const bool wasLimited = linkRate_.Limited();
        linkRate_.OnReport(nowNs, reception);
        if (linkRate_.UnaskedLossReports() != unaskedLogged_ &&
            (inconsistentLoggedNs_ == 0 || nowNs - inconsistentLoggedNs_ >= kInconsistentLogGapNs)) {
            unaskedLogged_ = linkRate_.UnaskedLossReports();
            inconsistentLoggedNs_ = nowNs;
            printf("relaycast_win: viewer %u reports loss it never asked for (%lld lost, %lld asked for; %llu reports so "
                   "far): not believed\n",
                   id_, static_cast<long long>(linkRate_.UnaskedLost()), static_cast<long long>(linkRate_.UnaskedAsked()),
                   static_cast<unsigned long long>(unaskedLogged_));
        }
        LinkRateChanged(wasLimited, nowNs);
    }
}

bool ViewerSession::ReportConsistent(const RtcpFeedback::Report& report) const {
    // Nothing counted beyond the newest packet sent (the low 16 bits: the viewer extends
    // them itself).
    if (videoStats_.sent && static_cast<int16_t>(static_cast<uint16_t>(report.highestSequence) - newestVideoSequence_) > 0)
        return false;
    // A report that answers a sender report names one of ours. (One that answers none
    // tells no round trip; its loss must then be borne out by its requests.)
    if (report.lastSenderReport == 0) return true;
    for (const uint32_t sent : sentReports_)
        if (sent != 0 && sent == report.lastSenderReport) return true;
    return false;
}

void ViewerSession::LinkRateChanged(bool wasLimited, int64_t nowNs) {
    pacer_.SetRate(linkRate_.Limited() ? linkRate_.BytesPerSecond() : 0);
    ChooseLayer(nowNs);
    if (wasLimited || linkRate_.Limited()) limitedReportNs_ = nowNs;
    if (linkRate_.Limited() && !wasLimited)
        printf("relaycast_win: viewer %u loses much on its link (%s, %.0f %% lost): paced to %llu kbit/s\n", id_,
               linkRate_.CutReason(), linkRate_.LastLoss() * 100,
               static_cast<unsigned long long>(linkRate_.BytesPerSecond() * 8 / 1000));
    else if (wasLimited && !linkRate_.Limited())
        printf("relaycast_win: viewer %u takes the whole stream again\n", id_);
}

int64_t ViewerSession::ResendGapNs() const {
    if (roundTripNs_ < 0) return kMinResendGapNs;
    return std::min(kMaxResendGapNs, std::max(kMinResendGapNs, roundTripNs_));
}

void ViewerSession::Retransmit(const RtcpFeedback& feedback) {
    if (!videoHistory_ || !rtx_) return;
    const int64_t now = NowNs();
    // A packet lost: whatever probe runs has filled the link.
    linkRate_.OnLossSign(now);
    const int64_t gap = ResendGapNs();
    // Packets no longer held can never be mended but by a key frame. Those past the
    // budget of this request are asked for again while their pictures can still be
    // shown; the viewer itself asks for a key frame once one cannot.
    bool gone = false;
    bool full = false;
    size_t sent = 0;
    for (size_t n = 0; n < feedback.nackCount && !full; ++n) {
        const RtcpFeedback::NackList& list = feedback.nacks[n];
        if (list.mediaSsrc != videoMapper_->Ssrc()) continue;
        for (size_t i = 0; i < list.count; ++i) {
            const uint16_t sequence = list.sequences[i];
            if (videoHistory_->MarkAsked(sequence)) ++packetsAskedFor_;
            linkRate_.OnAsked(sequence);
            size_t originalSize = 0;
            const uint8_t* original = videoHistory_->Find(sequence, &originalSize);
            if (!original) {
                gone = true;
                continue;
            }
            if (videoHistory_->ResentWithin(sequence, now, gap)) continue;
            if (sent == kMaxRetransmissionsPerRequest ||
                !resendBudget_.TrySpend(now, RtxPacketizer::MaxSize(originalSize))) {
                full = true;
                break;
            }
            size_t size = rtx_->Packetize(original, originalSize, out_, kBufferSize - SrtpSession::kMaxRtpTrailer);
            if (size == 0) continue;
            // A limited viewer's link takes them paced, before its pictures.
            if (!pacer_.AddResend(out_, size)) {
                full = true;
                break;
            }
            videoHistory_->MarkResent(sequence, now);
            ++sent;
        }
    }
    if (gone) AskKeyFrameForLoss(now);
}

void ViewerSession::AskKeyFrameForLoss(int64_t nowNs) {
    // Only for a viewer whose own reports show loss: requests from one that receives
    // everything (a flood) must not make every viewer's stream heavier.
    if (lossReportNs_ == 0 || nowNs - lossReportNs_ > kLossEvidenceNs || fractionLost_ == 0) return;
    if (keyFrameAskedNs_ != 0 && nowNs - keyFrameAskedNs_ < kKeyFrameAskGapNs) return;
    keyFrameAskedNs_ = nowNs;
    AskKeyFrame();
}

void ViewerSession::OnTick() {
    if (gone_) return;
    const int64_t now = NowNs();
    if (dtls_ && dtls_->State() != DtlsState::kConnected && dtls_->NextTimeoutMs() == 0) {
        dtls_->OnTimer();
        CheckHandshake();
    }
    if (path_) path_->OnTick(live_, now);
    if (CheckGone(now) || !live_) return;
    pacer_.OnTick(now);
    // A viewer that loses much may send lost-packet requests alone, without reports, for
    // seconds (its early feedback leaves them out): what it asks for tells the loss then.
    if (requestedSinceNs_ == 0) requestedSinceNs_ = now;
    if (now - requestedSinceNs_ >= kRequestedLossIntervalNs) {
        const bool wasLimited = linkRate_.Limited();
        linkRate_.OnRequestedLoss(now, now - requestedSinceNs_, videoPacketsSent_, videoBytesSent_, packetsAskedFor_);
        if (linkRate_.Limited() != wasLimited) LinkRateChanged(wasLimited, now);
        requestedSinceNs_ = now;
        videoPacketsSent_ = videoBytesSent_ = packetsAskedFor_ = 0;
    }
    if (audioSinceNs_ == 0) audioSinceNs_ = now;
    if (now - audioSinceNs_ >= kReportIntervalNs) {
        audioBytesPerSecond_ = audioBytes_ * 1000000000ull / static_cast<uint64_t>(now - audioSinceNs_);
        audioBytes_ = 0;
        audioSinceNs_ = now;
        ChooseLayer(now);
    }
    AskKeyFrameToResume(now);
    ResendTail(now);
    ProbeLink(now);
    // While a probe waits for its answer, the sender report behind it stays the newest.
    if (now >= nextReportNs_ && !linkRate_.Probing()) {
        SendSenderReports();
        nextReportNs_ = now + kReportIntervalNs;
    }
}

bool ViewerSession::CheckGone(int64_t nowNs) {
    if (!live_) {
        if (nowNs - openedNs_ > kConnectLimitNs) {
            printf("relaycast_win: viewer %u never connected\n", id_);
            MarkGone();
        }
    } else if (nowNs - LastPlayedNs() > SilenceLimitNs()) {
        // One still heard from (checks, reports of nothing it was sent) runs but does
        // not play: its place goes as a silent one's does.
        if (nowNs - lastHeardNs_ > SilenceLimitNs())
            printf("relaycast_win: viewer %u went silent\n", id_);
        else
            printf("relaycast_win: viewer %u went silent: its reports acknowledge nothing it was sent\n", id_);
        MarkGone();
    }
    return gone_;
}

void ViewerSession::AskKeyFrameToResume(int64_t nowNs) {
    // Pictures are left out for it and what it still had waiting has gone: it starts
    // again with the next key frame, asked for now rather than seconds later at the
    // publisher's own pace (a viewer without pictures for long takes its connection for
    // lost).
    if (pacer_.Dropping() && pacer_.Backlog() <= pacer_.BacklogLimit() &&
        (keyFrameAskedNs_ == 0 || nowNs - keyFrameAskedNs_ >= kKeyFrameAskGapNs)) {
        keyFrameAskedNs_ = nowNs;
        AskKeyFrame();
    }
}

void ViewerSession::ResendTail(int64_t nowNs) {
    // A receiver sees a lost packet only when a later one arrives. While the screen is
    // still the next picture is a second away, so a lost end of a picture (a joiner's
    // key frame above all) would cost that second: the last packet goes once more,
    // shortly after, and either completes the picture or shows what is missing, which
    // the viewer then asks for. A busy stream's next picture comes sooner and does it.
    if (lastVideoSize_ > 0 && pacer_.Backlog() == 0 && nowNs - lastVideoNs_ >= kTailResendNs) {
        socket_.SendTo(lastVideo_, lastVideoSize_, path_->Remote());
        lastVideoSize_ = 0;
    }
}

void ViewerSession::ProbeLink(int64_t nowNs) {
    // Copies of packets it has had, on the RTX stream: a receiver drops them as
    // duplicates (or fills a gap with one). Without an RTX stream there is no probing.
    if (!rtx_ || !videoHistory_ || !videoStats_.sent) return;
    const uint64_t whole = hub_->VideoBytesPerSecondLocked(nowNs);
    const uint64_t wanted =
        OnLowLayer() ? static_cast<uint64_t>(kMainLayerAbove * kProbeAboveMain * static_cast<double>(whole)) : 0;
    linkRate_.StartProbe(nowNs, wanted);
    size_t owed = linkRate_.ProbeOwed(nowNs);
    for (int n = 0; owed > 0 && n < kPaddingPerTick; ++n) {
        if (paddingBack_ >= kPaddingDepth) paddingBack_ = 0;
        size_t size = 0;
        const uint8_t* original = videoHistory_->Find(static_cast<uint16_t>(newestVideoSequence_ - paddingBack_++), &size);
        if (!original) {
            if (paddingBack_ == 1) break;  // not even the newest is held
            paddingBack_ = kPaddingDepth;
            continue;
        }
        const size_t written = rtx_->Packetize(original, size, out_, kBufferSize - SrtpSession::kMaxRtpTrailer);
        if (written == 0) break;
        linkRate_.OnProbePadding(written);
        SendProtectedRtp(out_, written);
        owed = written >= owed ? 0 : owed - written;
    }
    if (linkRate_.ProbeSent(nowNs)) {
        const uint32_t tag = SendSenderReports();
        linkRate_.OnProbeReport(nowNs, tag);
        nextReportNs_ = nowNs + kReportIntervalNs;
    }
}

uint32_t ViewerSession::SendSenderReports() {
    size_t length = 0;
    auto steadyNow = std::chrono::steady_clock::now();
    uint64_t ntp = RtcpClock::NtpNow();
    const struct {
        RtpStreamMapper* mapper;
        StreamStats* stats;
        uint32_t clockRate;
    } streams[] = {{videoMapper_.get(), &videoStats_, kVideoClockRate},
                   {audioMapper_.get(), &audioStats_, kAudioClockRate}};
    for (const auto& stream : streams) {
        if (!stream.mapper || !stream.stats->sent) continue;
        RtcpWriter::SenderInfo info;
        info.ssrc = stream.mapper->Ssrc();
        info.ntpTime = ntp;
        auto sentAt = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(stream.stats->lastSentNs));
        info.rtpTimestamp = RtcpClock::RtpTimestampAt(stream.stats->lastTimestamp, sentAt, steadyNow, stream.clockRate);
        info.packetCount = stream.stats->packets;
        info.octetCount = stream.stats->octets;
        length += RtcpWriter::SenderReport(info, cname_, out_ + length,
                                           kBufferSize - SrtpSession::kMaxRtcpTrailer - length);
    }
    if (length == 0) return 0;
    size_t protectedSize = sendSrtp_.ProtectRtcp(out_, length, kBufferSize);
    if (protectedSize == 0) return 0;
    socket_.SendTo(out_, protectedSize, path_->Remote());
    const uint32_t compact = RtcpClock::CompactNtp(ntp);
    sentReports_[sentReportNext_] = compact;
    sentReportNext_ = (sentReportNext_ + 1) % kSentReports;
    return compact;
}

void ViewerSession::MarkGone() {
    live_ = false;
    gone_ = true;
}

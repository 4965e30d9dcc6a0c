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
// At most this many packets resent for one request: a viewer asking for more has lost
// so much that a key frame serves it better.
constexpr size_t kMaxRetransmissionsPerRequest = 64;
// A packet asked for again within this share of the round trip of its first resend is
// not sent a second time (its copy cannot have arrived yet), within these bounds; until
// the viewer's reports tell its round trip, the middle value.
constexpr int64_t kMinResendGapNs = 20ll * 1000 * 1000;
constexpr int64_t kMaxResendGapNs = 100ll * 1000 * 1000;
constexpr int64_t kDefaultResendGapNs = 50ll * 1000 * 1000;
// A viewer's own loss, as its last report within this time tells, makes lost packets
// that could not be sent again worth a key frame; at most one asked for a second.
constexpr int64_t kLossEvidenceNs = 3000ll * 1000 * 1000;
constexpr int64_t kKeyFrameAskGapNs = 1000ll * 1000 * 1000;
// A viewer's media moves to another address it nominated only after that address
// answered our check (sent up to kProbeAttempts times, kProbeRetryNs apart), and at
// most once per kMoveGapNs once media flows. A new check is started at most once per
// kProbeGapNs, so a viewer cannot make us send checks anywhere at any rate.
constexpr int kProbeAttempts = 5;
constexpr int64_t kProbeRetryNs = 200ll * 1000 * 1000;
constexpr int64_t kProbeGapNs = 1000ll * 1000 * 1000;
constexpr int64_t kMoveGapNs = 3000ll * 1000 * 1000;
// PRIORITY of our checks: what a host candidate of ours would have (type preference
// 126, local preference 65535, component 1).
constexpr uint32_t kCheckPriority = (126u << 24) | (65535u << 8) | (256u - 1u);
// A viewer that has not finished connecting by then never will.
constexpr int64_t kConnectLimitNs = 20ll * 1000 * 1000 * 1000;
constexpr int64_t kReportIntervalNs = 1000ll * 1000 * 1000;
// Longer than the gap between two pictures of a moving screen (20 per second), so that
// only a stream that pauses sends its last packet again.
constexpr int64_t kTailResendNs = 120ll * 1000 * 1000;
// Video goes to a viewer at most this much per tick, about 40 Mbit/s: a burst that a
// receive buffer of the usual 208 kB takes without loss (it holds about 90 full
// packets), where a key frame of a detailed screen (200 kB and more) or a late
// joiner's held group sent at once would overflow it. A group of a megabyte takes a
// quarter of a second; a picture within the budget goes at once.
constexpr size_t kPacedBytesPerTick = 96 * 1024;
// Beyond this the viewer cannot catch up anyway (the group is at most a few MB).
constexpr size_t kMaxQueuedBytes = 6 * 1024 * 1024;
// A viewer whose link is limited may have this much of its rate waiting when a picture
// starts (at least kMinBacklogBytes); beyond it pictures are left out up to the next key
// frame, so its delay stays bounded and every picture it gets is whole. A key frame,
// the one picture that ends such a gap, may find three times as much still waiting.
constexpr int64_t kLimitedBacklogNs = 500ll * 1000 * 1000;
constexpr size_t kKeyFrameBacklogFactor = 3;
constexpr size_t kMinBacklogBytes = 32 * 1024;
// The I/O thread's tick, and the most of a late tick's time a limited viewer's pacing
// makes up for.
constexpr int64_t kTickNs = 20ll * 1000 * 1000;
constexpr int64_t kMaxTickNs = 2 * kTickNs;
// A weak viewer's pictures may be left out every few seconds; said once in a while.
constexpr int64_t kDroppingLogGapNs = 30000ll * 1000 * 1000;
// A viewer whose link was limited this recently gets no held group on its requests for a
// key frame: a narrow link's limit is lifted and found again every few seconds.
constexpr int64_t kNarrowLinkMemoryNs = 10000ll * 1000 * 1000;
// The queue keeps this much room once used, so that key frames do not allocate.
constexpr size_t kKeptQueueBytes = 512 * 1024;

// A connected viewer that sends nothing at all (no RTCP, no consent check) for this
// long has gone. Viewers report at least every second or two, but a link that drops
// out (a pulled cable, a Wi-Fi hand-over) silences them for as long as it lasts, and a
// viewer's own connection outlives up to 30 s of that (its consent to receive lasts
// 30 s): we keep it a little longer than that, so that it finds us still sending to it
// when its link returns. The host's WebSocket time-out is the same 35 s, so neither
// side drops a member the other keeps. The environment variable QJ_RELAY_SILENCE_MS
// may shorten it (tests of many leaves).
constexpr long kSilenceLimitMs = 35000;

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

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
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
    : id_(id), hub_(hub), certificate_(std::move(certificate)) {}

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
    localUfrag_ = StunMessage::RandomIceString(8);
    localPwd_ = StunMessage::RandomIceString(24);
    if (localUfrag_.empty() || localPwd_.empty()) {
        *error = "no random numbers for the ICE credentials";
        return false;
    }
    remoteUfrag_ = transport.iceUfrag;
    remotePwd_ = transport.icePwd;
    tieBreaker_ = RandomNonZero<uint64_t>();
    params.iceUfrag = localUfrag_;
    params.icePwd = localPwd_;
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
            if (hasRemote_) socket_.SendTo(data, size, remote_);
        });
    // A server waits for the viewer's hello; a client starts once it knows where to.
    if (!dtlsClient_) dtls_->Start();
    openedNs_ = NowNs();
    printf("relaycast_win: viewer %u connecting\n", id_);
    return true;
}

void ViewerSession::ForwardVideo(const uint8_t* packet, size_t size) {
    if (!videoMapper_ || !live_ || gone_) return;
    if (!holding_) linkRate_.OnStream(size);
    // Packets keep their order: once one waits, the ones after it wait too.
    const bool direct = !holding_ && queuedSent_ >= queued_.size();
    if (!AdmitPicture(packet, size) || (!direct && Backlog() + size + 2 > kMaxQueuedBytes)) {
        if (pictureAdmitted_) {
            // Cut off in the middle: the rest of this picture is useless to it.
            pictureAdmitted_ = false;
            dropping_ = true;
        }
        videoMapper_->Skip(packet, size);
        return;
    }
    const size_t written = videoMapper_->Map(packet, size, out_, kBufferSize - SrtpSession::kMaxRtpTrailer);
    if (written < 12) return;
    if (direct && static_cast<int64_t>(written) <= budget_) {
        budget_ -= static_cast<int64_t>(written);
        Transmit(&videoStats_, true, written);
        return;
    }
    queued_.push_back(static_cast<uint8_t>(written >> 8));
    queued_.push_back(static_cast<uint8_t>(written));
    queued_.insert(queued_.end(), out_, out_ + written);
}

bool ViewerSession::AdmitPicture(const uint8_t* packet, size_t size) {
    const uint32_t timestamp = GopCache::Timestamp(packet, size);
    if (inPicture_ && timestamp == pictureTimestamp_) return pictureAdmitted_;
    inPicture_ = true;
    pictureTimestamp_ = timestamp;
    // A late joiner's held group always goes whole: it starts with its key frame.
    if (holding_) return pictureAdmitted_ = true;
    const bool keyFrame = GopCache::CarriesSequenceParameterSet(packet, size);
    const size_t limit = BacklogLimit();
    const bool roomy = Backlog() <= (keyFrame ? std::min(limit * kKeyFrameBacklogFactor, kMaxQueuedBytes) : limit);
    if (dropping_) {
        // Nothing after a left-out picture decodes until a key frame.
        pictureAdmitted_ = keyFrame && roomy;
        if (pictureAdmitted_) dropping_ = false;
    } else if (!roomy) {
        pictureAdmitted_ = false;
        dropping_ = true;
        const int64_t now = NowNs();
        if (droppingLoggedNs_ == 0 || now - droppingLoggedNs_ >= kDroppingLogGapNs) {
            droppingLoggedNs_ = now;
            printf("relaycast_win: viewer %u cannot keep up (%zu bytes waiting, its link takes %llu kbit/s): "
                   "pictures left out up to the next key frame\n",
                   id_, Backlog(), static_cast<unsigned long long>(linkRate_.BytesPerSecond() * 8 / 1000));
        }
    } else {
        pictureAdmitted_ = true;
    }
    return pictureAdmitted_;
}

size_t ViewerSession::BacklogLimit() const {
    if (!linkRate_.Limited()) return kMaxQueuedBytes;
    const uint64_t limit = linkRate_.BytesPerSecond() * static_cast<uint64_t>(kLimitedBacklogNs) / 1000000000ull;
    return std::max<size_t>(kMinBacklogBytes, std::min<uint64_t>(limit, kMaxQueuedBytes));
}

void ViewerSession::BeginCatchUp() {
    holding_ = true;
    if (videoMapper_) videoMapper_->Restart();
    // The group starts with its key frame: whatever was left out before no longer matters.
    dropping_ = false;
}

bool ViewerSession::CanTakeGroup(size_t bytes) const {
    if (linkRate_.Limited() || (limitedReportNs_ != 0 && NowNs() - limitedReportNs_ < kNarrowLinkMemoryNs))
        return false;
    return Backlog() + bytes <= kMaxQueuedBytes;
}

void ViewerSession::EndCatchUp() {
    // The key frame goes out at once (as far as the budget goes); the rest follows tick
    // by tick.
    holding_ = false;
    SendQueued();
}

void ViewerSession::SendQueued() {
    while (queuedSent_ + 2 <= queued_.size() && budget_ > 0) {
        size_t size = (static_cast<size_t>(queued_[queuedSent_]) << 8) | queued_[queuedSent_ + 1];
        memcpy(out_, queued_.data() + queuedSent_ + 2, size);
        queuedSent_ += 2 + size;
        budget_ -= static_cast<int64_t>(size);
        Transmit(&videoStats_, true, size);
    }
    if (queuedSent_ >= queued_.size() && queuedSent_ > 0) {
        queued_.clear();
        queuedSent_ = 0;
        if (queued_.capacity() > kKeptQueueBytes) {
            std::vector<uint8_t>().swap(queued_);
            queued_.reserve(kKeptQueueBytes);
        }
    }
}

void ViewerSession::ForwardAudio(const uint8_t* packet, size_t size) {
    if (!audioMapper_ || !live_ || gone_) return;
    const size_t written = audioMapper_->Map(packet, size, out_, kBufferSize - SrtpSession::kMaxRtpTrailer);
    if (written < 12) return;
    // Sound never waits, but it uses the viewer's link as much as pictures do: a limited
    // viewer's video leaves room for it.
    if (linkRate_.Limited()) budget_ -= static_cast<int64_t>(written);
    linkRate_.OnSent(written);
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
        resendBudget_.OnStreamSent(stats->lastSentNs, written);
        linkRate_.OnSent(written);
        linkRate_.OnVideoPacket(written);
    }
    const size_t protectedSize = sendSrtp_.ProtectRtp(out_, written, kBufferSize);
    if (protectedSize == 0) return;
    socket_.SendTo(out_, protectedSize, remote_);
    if (video) {
        // Kept as sent: protecting the same packet a second time is refused.
        memcpy(lastVideo_, out_, protectedSize);
        lastVideoSize_ = protectedSize;
        lastVideoNs_ = stats->lastSentNs;
    }
}

void ViewerSession::SendProtectedRtp(uint8_t* packet, size_t size) {
    size_t protectedSize = sendSrtp_.ProtectRtp(packet, size, kBufferSize);
    if (protectedSize > 0) socket_.SendTo(packet, protectedSize, remote_);
}

void ViewerSession::OnReadable() {
    for (int i = 0; i < kReadsPerWakeUp && !gone_; ++i) {
        sockaddr_in from{};
        long size = socket_.ReceiveFrom(in_, sizeof in_, &from);
        if (size <= 0) break;
        uint8_t first = in_[0];
        // One port carries STUN, DTLS and SRTP; the first byte tells them apart.
        if (first <= 3 && size >= 2 && in_[0] == 0x01 && in_[1] == 0x01)
            OnConsentAnswer(in_, static_cast<size_t>(size), from);
        else if (first <= 3)
            OnStun(in_, static_cast<size_t>(size), from);
        else if (first >= 20 && first <= 63 && Validated(from))
            OnDtls(in_, static_cast<size_t>(size));
        else if (first >= 128 && first <= 191 && live_ && Validated(from) && size >= 8 && in_[1] >= 192 &&
                 in_[1] <= 223)
            OnRtcp(in_, static_cast<size_t>(size));
    }
}

void ViewerSession::OnStun(const uint8_t* data, size_t size, const sockaddr_in& from) {
    StunBindingRequest request;
    StunResult result = StunMessage::ParseBindingRequest(data, size, localUfrag_, localPwd_, &request);
    if (result != StunResult::kOk) return;  // unauthenticated: not worth an answer
    // "<our ufrag>:<theirs>": a check from a different session of the viewer is stale.
    if (request.username.size() != localUfrag_.size() + 1 + remoteUfrag_.size() ||
        request.username.compare(localUfrag_.size() + 1, std::string::npos, remoteUfrag_) != 0)
        return;
    uint8_t response[StunMessage::kMaxSuccessSize];
    size_t length = StunMessage::BuildBindingSuccess(request.transactionId, reinterpret_cast<const sockaddr*>(&from),
                                                     localPwd_, response, sizeof response);
    if (length > 0) socket_.SendTo(response, length, from);
    const int64_t now = NowNs();
    lastHeardNs_ = now;
    if (!Validated(from)) {
        if (validatedCount_ < kMaxValidated)
            validated_[validatedCount_++] = from;
        else
            validated_[kMaxValidated - 1] = from;
    }
    // The first working address: nothing but the DTLS handshake goes there until that
    // handshake is done, and it cannot be done from anywhere but there. Then whichever
    // the viewer nominates, once it answered.
    if (!hasRemote_) {
        remote_ = from;
        hasRemote_ = true;
        movedNs_ = now;
        if (dtlsClient_ && dtls_->State() == DtlsState::kNew) dtls_->Start();
    } else if (request.useCandidate && !SameAddress(remote_, from)) {
        AskToMove(from, now);
    }
}

void ViewerSession::AskToMove(const sockaddr_in& to, int64_t nowNs) {
    wanted_ = to;
    hasWanted_ = true;
    if (hasConsented_ && SameAddress(consented_, to)) {
        MoveIfDue(nowNs);
        return;
    }
    ProbeWanted(nowNs);
}

void ViewerSession::ProbeWanted(int64_t nowNs) {
    if (!hasWanted_ || (hasConsented_ && SameAddress(consented_, wanted_))) return;
    if (SameAddress(remote_, wanted_)) {
        hasWanted_ = false;
        return;
    }
    if (probe_.active && SameAddress(probe_.to, wanted_)) return;
    if (probeStartedNs_ != 0 && nowNs - probeStartedNs_ < kProbeGapNs) return;
    // A check of its own with a new transaction: only what is at that address sees the
    // transaction id, so only it can answer, however the nomination came about.
    probe_ = ConsentProbe();
    probe_.active = true;
    probe_.to = wanted_;
    if (RAND_bytes(probe_.transactionId, sizeof probe_.transactionId) != 1) {
        probe_.active = false;
        return;
    }
    probeStartedNs_ = nowNs;
    SendConsentProbe();
}

void ViewerSession::SendConsentProbe() {
    uint8_t request[256];
    const size_t length = StunMessage::BuildBindingRequest(probe_.transactionId, remoteUfrag_ + ":" + localUfrag_,
                                                           remotePwd_, kCheckPriority, tieBreaker_, request,
                                                           sizeof request);
    if (length == 0) {
        probe_.active = false;
        return;
    }
    socket_.SendTo(request, length, probe_.to);
    probe_.sentNs = NowNs();
    ++probe_.attempts;
}

void ViewerSession::OnConsentAnswer(const uint8_t* data, size_t size, const sockaddr_in& from) {
    if (!probe_.active || !SameAddress(probe_.to, from)) return;
    if (StunMessage::ParseBindingSuccess(data, size, probe_.transactionId, remotePwd_) != StunResult::kOk) return;
    const int64_t now = NowNs();
    probe_.active = false;
    lastHeardNs_ = now;
    consented_ = from;
    hasConsented_ = true;
    MoveIfDue(now);
}

void ViewerSession::MoveIfDue(int64_t nowNs) {
    if (!hasConsented_ || (live_ && nowNs - movedNs_ < kMoveGapNs)) return;
    hasConsented_ = false;
    if (SameAddress(remote_, consented_)) return;
    remote_ = consented_;
    if (hasWanted_ && SameAddress(wanted_, remote_)) hasWanted_ = false;
    movedNs_ = nowNs;
    printf("relaycast_win: viewer %u moved to %s\n", id_, AddressText(remote_).c_str());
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
    budget_ = kPacedBytesPerTick;
    tickNs_ = NowNs();
    lastHeardNs_ = NowNs();
    liveSinceNs_ = lastHeardNs_;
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
    if (feedback.pictureLoss) {
        pictureLoss_ = true;
        // A limited viewer's pictures up to its next key frame would only fill its link
        // while that key frame comes: left out, so that the key frame finds the link empty.
        if (linkRate_.Limited()) dropping_ = true;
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
        if (report.lastSenderReport != 0 && micros >= 0 && micros < 10ll * 1000 * 1000) {
            reception.roundTripNs = micros * 1000;
            roundTripNs_ = roundTripNs_ < 0 ? micros * 1000 : (7 * roundTripNs_ + micros * 1000) / 8;
        }
        const bool wasLimited = linkRate_.Limited();
        linkRate_.OnReport(nowNs, reception);
        if (wasLimited || linkRate_.Limited()) limitedReportNs_ = nowNs;
        if (linkRate_.Limited() && !wasLimited)
            printf("relaycast_win: viewer %u loses much on its link: paced to %llu kbit/s\n", id_,
                   static_cast<unsigned long long>(linkRate_.BytesPerSecond() * 8 / 1000));
        else if (wasLimited && !linkRate_.Limited())
            printf("relaycast_win: viewer %u takes the whole stream again\n", id_);
    }
}

int64_t ViewerSession::ResendGapNs() const {
    if (roundTripNs_ < 0) return kDefaultResendGapNs;
    return std::min(kMaxResendGapNs, std::max(kMinResendGapNs, roundTripNs_ * 3 / 2));
}

void ViewerSession::Retransmit(const RtcpFeedback& feedback) {
    if (!videoHistory_ || !rtx_) return;
    const int64_t now = NowNs();
    const int64_t gap = ResendGapNs();
    bool unserved = false;
    size_t sent = 0;
    for (size_t n = 0; n < feedback.nackCount && !unserved; ++n) {
        const RtcpFeedback::NackList& list = feedback.nacks[n];
        if (list.mediaSsrc != videoMapper_->Ssrc()) continue;
        if (list.truncated) unserved = true;
        for (size_t i = 0; i < list.count; ++i) {
            const uint16_t sequence = list.sequences[i];
            size_t originalSize = 0;
            const uint8_t* original = videoHistory_->Find(sequence, &originalSize);
            if (!original) {
                unserved = true;  // too old: only a key frame mends it now
                continue;
            }
            if (videoHistory_->ResentWithin(sequence, now, gap)) continue;
            if (sent == kMaxRetransmissionsPerRequest ||
                !resendBudget_.TrySpend(now, RtxPacketizer::MaxSize(originalSize))) {
                unserved = true;
                break;
            }
            size_t size = rtx_->Packetize(original, originalSize, out_, kBufferSize - SrtpSession::kMaxRtpTrailer);
            if (size == 0) continue;
            videoHistory_->MarkResent(sequence, now);
            // Sent at once, but a limited viewer's pictures leave room for it.
            if (linkRate_.Limited()) budget_ -= static_cast<int64_t>(size);
            linkRate_.OnSent(size);
            SendProtectedRtp(out_, size);
            ++sent;
        }
    }
    if (unserved) AskKeyFrameForLoss(now);
}

void ViewerSession::AskKeyFrameForLoss(int64_t nowNs) {
    // Only for a viewer whose own reports show loss: requests from one that receives
    // everything (a flood) must not make every viewer's stream heavier.
    if (lossReportNs_ == 0 || nowNs - lossReportNs_ > kLossEvidenceNs || fractionLost_ == 0) return;
    if (keyFrameAskedNs_ != 0 && nowNs - keyFrameAskedNs_ < kKeyFrameAskGapNs) return;
    keyFrameAskedNs_ = nowNs;
    hub_->RequestKeyFrame();
}

void ViewerSession::OnTick() {
    if (gone_) return;
    int64_t now = NowNs();
    if (dtls_ && dtls_->State() != DtlsState::kConnected && dtls_->NextTimeoutMs() == 0) {
        dtls_->OnTimer();
        CheckHandshake();
    }
    if (probe_.active && now - probe_.sentNs >= kProbeRetryNs) {
        if (probe_.attempts < kProbeAttempts) {
            SendConsentProbe();
        } else {
            // Nobody there answers for this viewer: it stays where it is until it
            // nominates again.
            probe_.active = false;
            if (hasWanted_ && SameAddress(wanted_, probe_.to)) hasWanted_ = false;
        }
    }
    // A nomination that came while a check was under way is checked in its turn.
    ProbeWanted(now);
    MoveIfDue(now);
    if (!live_) {
        if (now - openedNs_ > kConnectLimitNs) {
            printf("relaycast_win: viewer %u never connected\n", id_);
            MarkGone();
        }
        return;
    }
    if (now - lastHeardNs_ > SilenceLimitNs()) {
        printf("relaycast_win: viewer %u went silent\n", id_);
        MarkGone();
        return;
    }
    // A limited viewer gets what its link takes in the time since the last tick; a
    // deficit the last packet left is carried over.
    int64_t allowance = kPacedBytesPerTick;
    if (linkRate_.Limited()) {
        const int64_t elapsed = std::min(std::max<int64_t>(now - tickNs_, 0), kMaxTickNs);
        allowance = static_cast<int64_t>(linkRate_.BytesPerSecond() * static_cast<uint64_t>(elapsed) / 1000000000ull);
    }
    tickNs_ = now;
    budget_ = std::min(budget_ + allowance, allowance);
    SendQueued();
    // Pictures are left out for it and what it still had waiting has gone: it starts
    // again with the next key frame, asked for now rather than seconds later at the
    // publisher's own pace (a viewer without pictures for long takes its connection for
    // lost).
    if (dropping_ && Backlog() <= BacklogLimit() &&
        (keyFrameAskedNs_ == 0 || now - keyFrameAskedNs_ >= kKeyFrameAskGapNs)) {
        keyFrameAskedNs_ = now;
        hub_->RequestKeyFrame();
    }
    // A receiver sees a lost packet only when a later one arrives. While the screen is
    // still the next picture is a second away, so a lost end of a picture (a joiner's
    // key frame above all) would cost that second: the last packet goes once more,
    // shortly after, and either completes the picture or shows what is missing, which
    // the viewer then asks for. A busy stream's next picture comes sooner and does it.
    if (lastVideoSize_ > 0 && queuedSent_ >= queued_.size() && now - lastVideoNs_ >= kTailResendNs) {
        socket_.SendTo(lastVideo_, lastVideoSize_, remote_);
        lastVideoSize_ = 0;
    }
    if (now >= nextReportNs_) {
        SendSenderReports();
        nextReportNs_ = now + kReportIntervalNs;
    }
}

void ViewerSession::SendSenderReports() {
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
    if (length == 0) return;
    size_t protectedSize = sendSrtp_.ProtectRtcp(out_, length, kBufferSize);
    if (protectedSize > 0) socket_.SendTo(out_, protectedSize, remote_);
}

void ViewerSession::MarkGone() {
    live_ = false;
    gone_ = true;
}

bool ViewerSession::Validated(const sockaddr_in& from) const {
    for (int i = 0; i < validatedCount_; ++i)
        if (SameAddress(validated_[i], from)) return true;
    return false;
}

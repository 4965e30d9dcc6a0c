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
#include "NetAdapterSource.h"
#include "NetPolicy.h"
#include "OfferCodecs.h"
#include "OfferTransport.h"
#include "RelayHub.h"
#include "RtcpClock.h"
#include "RtcpFeedback.h"
#include "RtcpWriter.h"
#include "StunMessage.h"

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

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    // Packets keep their order: once one waits, the ones after it wait too.
    if (!holding_ && queuedSent_ >= queued_.size() && size <= budget_) {
        budget_ -= size;
        Send(videoMapper_.get(), &videoStats_, videoHistory_ != nullptr, packet, size);
        return;
    }
    if (size > 0xffff || queued_.size() + size + 2 > kMaxQueuedBytes) return;
    queued_.push_back(static_cast<uint8_t>(size >> 8));
    queued_.push_back(static_cast<uint8_t>(size));
    queued_.insert(queued_.end(), packet, packet + size);
}

void ViewerSession::BeginCatchUp() { holding_ = true; }

void ViewerSession::EndCatchUp() {
    // The key frame goes out at once (as far as the budget goes); the rest follows tick
    // by tick.
    holding_ = false;
    SendQueued();
}

void ViewerSession::SendQueued() {
    while (queuedSent_ + 2 <= queued_.size() && budget_ > 0) {
        size_t size = (static_cast<size_t>(queued_[queuedSent_]) << 8) | queued_[queuedSent_ + 1];
        const uint8_t* packet = queued_.data() + queuedSent_ + 2;
        queuedSent_ += 2 + size;
        budget_ -= std::min(budget_, size);
        Send(videoMapper_.get(), &videoStats_, videoHistory_ != nullptr, packet, size);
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
    if (audioMapper_) Send(audioMapper_.get(), &audioStats_, false, packet, size);
}

void ViewerSession::Send(RtpStreamMapper* mapper, StreamStats* stats, bool keep, const uint8_t* packet,
                         size_t size) {
    if (!live_ || gone_) return;
    size_t written = mapper->Map(packet, size, out_, kBufferSize - SrtpSession::kMaxRtpTrailer);
    if (written < 12) return;
    if (keep) videoHistory_->Store(static_cast<uint16_t>((out_[2] << 8) | out_[3]), out_, written);
    stats->sent = true;
    stats->lastTimestamp =
        (uint32_t(out_[4]) << 24) | (uint32_t(out_[5]) << 16) | (uint32_t(out_[6]) << 8) | uint32_t(out_[7]);
    stats->lastSentNs = NowNs();
    stats->packets++;
    stats->octets += static_cast<uint32_t>(written - 12);
    const size_t protectedSize = sendSrtp_.ProtectRtp(out_, written, kBufferSize);
    if (protectedSize == 0) return;
    socket_.SendTo(out_, protectedSize, remote_);
    if (mapper == videoMapper_.get()) {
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
        if (first <= 3)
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
    lastHeardNs_ = NowNs();
    if (!Validated(from)) {
        if (validatedCount_ < kMaxValidated)
            validated_[validatedCount_++] = from;
        else
            validated_[kMaxValidated - 1] = from;
    }
    // The first working address, then whichever the viewer nominates.
    if (!hasRemote_ || (request.useCandidate && !SameAddress(remote_, from))) {
        remote_ = from;
        hasRemote_ = true;
        if (dtlsClient_ && dtls_->State() == DtlsState::kNew) dtls_->Start();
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
    budget_ = kPacedBytesPerTick;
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
    if (feedback.pictureLoss) hub_->RequestKeyFrame();
    if (feedback.nackCount > 0) Retransmit(feedback);
    if (feedback.bye) {
        printf("relaycast_win: viewer %u said goodbye\n", id_);
        MarkGone();
    }
}

void ViewerSession::Retransmit(const RtcpFeedback& feedback) {
    size_t sent = 0;
    for (size_t n = 0; n < feedback.nackCount; ++n) {
        const RtcpFeedback::NackList& list = feedback.nacks[n];
        if (!videoHistory_ || !rtx_ || list.mediaSsrc != videoMapper_->Ssrc()) continue;
        for (size_t i = 0; i < list.count && sent < kMaxRetransmissionsPerRequest; ++i) {
            size_t originalSize = 0;
            const uint8_t* original = videoHistory_->Find(list.sequences[i], &originalSize);
            if (!original) continue;
            size_t size = rtx_->Packetize(original, originalSize, out_, kBufferSize - SrtpSession::kMaxRtpTrailer);
            if (size == 0) continue;
            SendProtectedRtp(out_, size);
            ++sent;
        }
    }
}

void ViewerSession::OnTick() {
    if (gone_) return;
    int64_t now = NowNs();
    if (dtls_ && dtls_->State() != DtlsState::kConnected && dtls_->NextTimeoutMs() == 0) {
        dtls_->OnTimer();
        CheckHandshake();
    }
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
    budget_ = kPacedBytesPerTick;
    SendQueued();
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

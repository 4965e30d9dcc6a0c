// A member that has gone through everything a viewer must (connectivity check, DTLS,
// SRTP keys) and then behaves as no well-behaved viewer does: it floods lost-packet
// requests, nominates addresses that never asked for anything, falls silent, or sits
// behind a link narrower than the stream. Written from the wire formats alone: the
// test's own STUN writer, a bare OpenSSL DTLS client, libsrtp2 for the keys, so it
// shares no code with the relay it tests.
//
// It owns one or more UDP sockets ("ports") on loopback addresses; it connects from port
// 0, and counts what arrives at each. A thread of its own reads every port, answers the
// relay's checks where told to, and reports what it received (RTCP receiver reports, and
// with askForLost the lost packets, as a receiver does).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StunTestWire.h"
#include "TimeUtil.h"
#include "Pacer.h"
#include "WaitUntil.h"

namespace relaytest {

class KeyedMember {
public:
    struct Options {
        // What a narrow link lets through toward the member, in bytes a second (0: all),
        // with this much burst: RTP beyond it is lost before the member sees it.
        uint64_t linkBytesPerSecond = 0;
        size_t linkBurstBytes = 16 * 1024;
        // Asks for every lost video packet once, as soon as a later one shows the gap.
        bool askForLost = false;
        // Claims this loss (in 1/256) in every receiver report instead of the real one.
        int claimedLoss = -1;
        // What its receiver reports say of the stream: what arrived (a player's), none at
        // all, the first number that arrived for ever (media thrown away after it), or
        // numbers ahead of anything sent (made up).
        enum class Reports { kReceived, kNone, kFirstForEver, kAhead };
        Reports reports = Reports::kReceived;
        // A connectivity check this often once connected (0: none), as a consent check.
        int checkEveryMs = 0;
        // Claims that share of the packets lost in its reports' counts too (0: the real
        // count), asking for none of them.
        double claimedLostShare = 0;
    };

    struct PortStats {
        uint64_t bytes = 0;          // every datagram
        uint64_t rtpPackets = 0;     // RTP (media and retransmissions), before the link
        uint64_t stunRequests = 0;   // checks the relay sent to this port
        int64_t lastRtpNs = 0;
    };

    // A picture that arrived whole: every packet from the one after the previous
    // picture's end up to its marker.
    struct Picture {
        uint32_t timestamp;
        bool keyFrame;
        int64_t completeNs;
    };

    KeyedMember() : KeyedMember(Options()) {}
    explicit KeyedMember(const Options& options) : options_(options) {
        static std::once_flag once;
        std::call_once(once, [] { srtp_init(); });
        ufrag_ = RandomText(8);
        pwd_ = RandomText(24);
        RAND_bytes(reinterpret_cast<unsigned char*>(&tieBreaker_), sizeof tieBreaker_);
        RAND_bytes(reinterpret_cast<unsigned char*>(&ssrc_), sizeof ssrc_);
        MakeCertificate();
        AddPort("127.0.0.1", true);
    }

    ~KeyedMember() {
        StopNackFlood();
        running_ = false;
        if (pump_.joinable()) pump_.join();
        for (Socket& port : ports_) close(port.fd);
        if (ssl_) SSL_free(ssl_);
        if (context_) SSL_CTX_free(context_);
        if (key_) EVP_PKEY_free(key_);
        if (certificate_) X509_free(certificate_);
        if (inbound_) srtp_dealloc(inbound_);
        if (outbound_) srtp_dealloc(outbound_);
        ERR_clear_error();
    }
    KeyedMember(const KeyedMember&) = delete;
    KeyedMember& operator=(const KeyedMember&) = delete;

    // Another socket on a loopback address; answersChecks: it answers the relay's checks
    // (a real viewer's socket) or never (a machine that did not ask for anything).
    // Before Connect.
    int AddPort(const std::string& address, bool answersChecks) {
        Socket port;
        port.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        bind(port.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        // Room for seconds of the stream, so that what arrives is what the relay sent even
        // while a busy machine keeps the reading thread waiting (beyond the system's limit
        // where the test may).
        int size = 8 * 1024 * 1024;
        if (setsockopt(port.fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(port.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        port.answersChecks = answersChecks;
        std::lock_guard<std::mutex> lock(mutex_);
        ports_.push_back(port);
        return static_cast<int>(ports_.size() - 1);
    }

    std::string Offer() const {
        std::string sdp =
            "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
            "a=ice-ufrag:" + ufrag_ + "\r\na=ice-pwd:" + pwd_ + "\r\na=fingerprint:sha-256 " + fingerprint_ +
            "\r\na=setup:active\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=recvonly\r\na=rtcp-mux\r\n"
            "a=rtpmap:96 H264/90000\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n"
            "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f\r\n"
            "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=recvonly\r\na=rtcp-mux\r\n"
            "a=rtpmap:111 opus/48000/2\r\n";
        return sdp;
    }

    // Checks, shakes hands and takes the keys from port 0; true once the first media
    // arrived.
    bool Connect(const std::string& answer, int timeoutMs) {
        if (!ReadAnswer(answer)) return false;
        running_ = true;
        pump_ = std::thread([this] { Pump(); });
        return qjtest::WaitUntil([this] { return keyed_.load() && Port(0).rtpPackets > 0; }, timeoutMs);
    }

    // An authenticated check that nominates the address of port `index`.
    void Nominate(int index) {
        std::lock_guard<std::mutex> lock(mutex_);
        SendCheck(ports_[index].fd, true);
    }

    // Lost-packet requests for the newest video packets (17 each), perSecond of them,
    // from port 0, until StopNackFlood.
    void StartNackFlood(int perSecond) {
        StopNackFlood();
        flooding_ = true;
        flood_ = std::thread([this, perSecond] {
            const auto start = std::chrono::steady_clock::now();
            uint64_t sent = 0;
            qjtest::Pacer pacer(std::chrono::milliseconds(2));
            while (flooding_.load()) {
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                while (sent < static_cast<uint64_t>(elapsed * perSecond)) {
                    const uint16_t newest = static_cast<uint16_t>(highestVideo_.load());
                    // Rotating over the last 68 packets: the most a request can be made to cost.
                    SendNack(static_cast<uint16_t>(newest - 16 - 17 * (sent % 4)), 0xFFFF);
                    ++sent;
                }
                nacksSent_ = sent;
                pacer.Next();
            }
        });
    }
    void StopNackFlood() {
        flooding_ = false;
        if (flood_.joinable()) flood_.join();
    }
    uint64_t NacksSent() const { return nacksSent_.load(); }
    // Receiver reports sent on the video stream so far.
    uint64_t ReportsSent() const { return reportsSent_.load(); }

    // Asks for a key frame, as a receiver whose decoder lost its pictures does.
    void SendPictureLoss() {
        std::vector<uint8_t> p = {0x81, 206, 0, 2};
        Put32(p, ssrc_);
        Put32(p, videoSsrc_);
        SendRtcp(std::move(p));
    }

    // Sends nothing at all (no reports, no checks) while set, as behind a dead link.
    void SetSilent(bool silent) { silent_ = silent; }

    PortStats Port(int index) {
        std::lock_guard<std::mutex> lock(mutex_);
        return ports_[index].stats;
    }
    uint64_t Bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t total = 0;
        for (const Socket& port : ports_) total += port.stats.bytes;
        return total;
    }
    uint64_t LinkDropped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return linkDropped_;
    }

    std::vector<Picture> WholePictures() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Picture> pictures;
        auto it = received_.begin();
        while (it != received_.end()) {
            // One picture: consecutive entries with the same timestamp.
            auto first = it;
            bool contiguous = true;
            auto last = it;
            for (++it; it != received_.end() && it->second.timestamp == first->second.timestamp; ++it) {
                if (it->first != last->first + 1) contiguous = false;
                last = it;
            }
            auto before = received_.find(first->first - 1);
            const bool startsAfterAnEnd = before != received_.end() && before->second.marker &&
                                          before->second.timestamp != first->second.timestamp;
            if (contiguous && last->second.marker && startsAfterAnEnd) {
                int64_t complete = 0;
                for (auto p = first; p != it; ++p) complete = std::max(complete, p->second.arrivalNs);
                pictures.push_back(Picture{first->second.timestamp, first->second.keyFrame, complete});
            }
        }
        return pictures;
    }

    // The program's own monotonic clock.
    static int64_t NowNs() { return ::NowNs(); }

private:
    struct Socket {
        int fd = -1;
        bool answersChecks = false;
        PortStats stats;
    };
    struct Received {
        uint32_t timestamp;
        bool marker;
        bool keyFrame;
        int64_t arrivalNs;
    };

    static std::string RandomText(size_t length) {
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string text(length, 'a');
        unsigned char bytes[64];
        RAND_bytes(bytes, static_cast<int>(length));
        for (size_t i = 0; i < length; ++i) text[i] = kChars[bytes[i] % 62];
        return text;
    }

    void MakeCertificate() {
        EVP_PKEY_CTX* keyContext = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
        EVP_PKEY_keygen_init(keyContext);
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(keyContext, NID_X9_62_prime256v1);
        EVP_PKEY_keygen(keyContext, &key_);
        EVP_PKEY_CTX_free(keyContext);
        certificate_ = X509_new();
        X509_set_version(certificate_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate_), 3600);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate_), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("member"), -1, -1, 0);
        X509_set_issuer_name(certificate_, X509_get_subject_name(certificate_));
        X509_set_pubkey(certificate_, key_);
        X509_sign(certificate_, key_, EVP_sha256());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        X509_digest(certificate_, EVP_sha256(), digest, &length);
        char hex[4];
        for (unsigned int i = 0; i < length; ++i) {
            snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", digest[i]);
            fingerprint_ += hex;
        }
    }

    static std::string Line(const std::string& sdp, const std::string& prefix) {
        size_t at = sdp.find(prefix);
        if (at == std::string::npos) return std::string();
        at += prefix.size();
        return sdp.substr(at, sdp.find_first_of("\r\n", at) - at);
    }

    bool ReadAnswer(const std::string& answer) {
        relayUfrag_ = Line(answer, "a=ice-ufrag:");
        relayPwd_ = Line(answer, "a=ice-pwd:");
        // "a=candidate:F 1 udp PRIORITY ADDRESS PORT typ host"
        char address[64] = {};
        unsigned port = 0;
        const std::string candidate = Line(answer, "a=candidate:");
        if (sscanf(candidate.c_str(), "%*s %*s %*s %*s %63s %u", address, &port) != 2) return false;
        relay_.sin_family = AF_INET;
        relay_.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, address, &relay_.sin_addr) != 1) return false;
        unsigned long video = 0, rtx = 0;
        if (sscanf(Line(answer, "a=ssrc-group:FID ").c_str(), "%lu %lu", &video, &rtx) != 2) return false;
        videoSsrc_ = static_cast<uint32_t>(video);
        rtxSsrc_ = static_cast<uint32_t>(rtx);
        return !relayUfrag_.empty() && !relayPwd_.empty();
    }

    // Under mutex_.
    void SendCheck(int fd, bool nominate) {
        uint8_t tid[12];
        RAND_bytes(tid, sizeof tid);
        stuntest::Bytes m = stuntest::Header(0x0001, tid);
        stuntest::Attr(m, 0x0006, relayUfrag_ + ":" + ufrag_);
        stuntest::Bytes priority;
        stuntest::Put32(priority, 0x6e7fffff);
        stuntest::Attr(m, 0x0024, priority);
        stuntest::Bytes role;
        stuntest::Put32(role, static_cast<uint32_t>(tieBreaker_ >> 32));
        stuntest::Put32(role, static_cast<uint32_t>(tieBreaker_));
        stuntest::Attr(m, 0x802A, role);
        if (nominate) stuntest::Attr(m, 0x0025, stuntest::Bytes());
        stuntest::AddIntegrity(m, relayPwd_);
        stuntest::AddFingerprint(m);
        sendto(fd, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&relay_), sizeof relay_);
    }

    // A check the relay sent to one of our ports: answered when that port answers.
    void OnCheck(Socket& port, const uint8_t* data, size_t size, const sockaddr_in& from) {
        ++port.stats.stunRequests;
        const stuntest::Bytes request(data, data + size);
        const stuntest::Bytes username = stuntest::AttrValue(request, 0x0006);
        const std::string expected = ufrag_ + ":" + relayUfrag_;
        if (!port.answersChecks || !stuntest::SealVerifies(request, pwd_) ||
            username != stuntest::Bytes(expected.begin(), expected.end()))
            return;
        stuntest::Bytes m = stuntest::Header(0x0101, data + 8);
        stuntest::Bytes mapped = {0, 1};
        stuntest::Put16(mapped, static_cast<uint16_t>(ntohs(from.sin_port) ^ 0x2112));
        stuntest::Put32(mapped, ntohl(from.sin_addr.s_addr) ^ 0x2112A442);
        stuntest::Attr(m, 0x0020, mapped);
        stuntest::AddIntegrity(m, pwd_);
        stuntest::AddFingerprint(m);
        sendto(port.fd, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }

    // Under mutex_.
    void FlushDtls() {
        char* data = nullptr;
        const long size = BIO_get_mem_data(SSL_get_wbio(ssl_), &data);
        if (size > 0)
            sendto(ports_[0].fd, data, static_cast<size_t>(size), 0, reinterpret_cast<const sockaddr*>(&relay_),
                   sizeof relay_);
        (void)BIO_reset(SSL_get_wbio(ssl_));
    }

    // Under mutex_.
    void StartDtls() {
        context_ = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_set_tlsext_use_srtp(context_, "SRTP_AES128_CM_SHA1_80");
        SSL_CTX_use_certificate(context_, certificate_);
        SSL_CTX_use_PrivateKey(context_, key_);
        // The relay's certificate is checked by nobody here: this member attacks it.
        SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
        ssl_ = SSL_new(context_);
        dtlsIn_ = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(dtlsIn_, -1);
        SSL_set_bio(ssl_, dtlsIn_, BIO_new(BIO_s_mem()));
        SSL_set_connect_state(ssl_);
        SSL_do_handshake(ssl_);
        FlushDtls();
    }

    // Under mutex_.
    void StepDtls() {
        if (keyed_.load()) return;
        if (SSL_do_handshake(ssl_) != 1) {
            FlushDtls();
            return;
        }
        FlushDtls();
        uint8_t material[60];
        if (SSL_export_keying_material(ssl_, material, sizeof material, "EXTRACTOR-dtls_srtp", 19, nullptr, 0, 0) !=
            1)
            return;
        // client key, server key, client salt, server salt: we are the client.
        uint8_t ours[30], theirs[30];
        memcpy(ours, material, 16);
        memcpy(ours + 16, material + 32, 14);
        memcpy(theirs, material + 16, 16);
        memcpy(theirs + 16, material + 46, 14);
        inbound_ = MakeSrtp(theirs, false);
        outbound_ = MakeSrtp(ours, true);
        keyed_ = inbound_ && outbound_;
    }

    static srtp_t MakeSrtp(uint8_t* keyAndSalt, bool outbound) {
        srtp_policy_t policy;
        memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        policy.key = keyAndSalt;
        policy.window_size = 1024;
        srtp_t session = nullptr;
        return srtp_create(&session, &policy) == srtp_err_status_ok ? session : nullptr;
    }

    void SendRtcp(std::vector<uint8_t> packet) {
        if (silent_.load() || !keyed_.load()) return;
        int length = static_cast<int>(packet.size());
        packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
        std::lock_guard<std::mutex> lock(rtcpMutex_);
        if (srtp_protect_rtcp(outbound_, packet.data(), &length) != srtp_err_status_ok) return;
        sendto(ports_[0].fd, packet.data(), static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(&relay_),
               sizeof relay_);
    }

    static void Put32(std::vector<uint8_t>& b, uint32_t v) {
        for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<uint8_t>(v >> shift));
    }

    void SendNack(uint16_t first, uint16_t following) {
        std::vector<uint8_t> p = {0x81, 205, 0, 3};
        Put32(p, ssrc_);
        Put32(p, videoSsrc_);
        Put32(p, (uint32_t(first) << 16) | following);
        SendRtcp(std::move(p));
    }

    // Under mutex_: a receiver report on the video stream.
    std::vector<uint8_t> ReceiverReport() {
        const int64_t expected = highestExtended_ - baseExtended_ + 1;
        const int64_t expectedNow = expected - expectedAtReport_;
        const int64_t receivedNow = receivedOriginals_ - receivedAtReport_;
        expectedAtReport_ = expected;
        receivedAtReport_ = receivedOriginals_;
        int fraction = expectedNow > 0 && receivedNow < expectedNow
                           ? static_cast<int>((expectedNow - receivedNow) * 256 / expectedNow)
                           : 0;
        if (options_.claimedLoss >= 0) fraction = options_.claimedLoss;
        const int64_t lost = options_.claimedLostShare > 0
                                 ? static_cast<int64_t>(static_cast<double>(expected) * options_.claimedLostShare)
                                 : std::max<int64_t>(0, expected - receivedOriginals_);
        std::vector<uint8_t> p = {0x81, 201, 0, 7};
        Put32(p, ssrc_);
        Put32(p, videoSsrc_);
        Put32(p, (uint32_t(std::min(fraction, 255)) << 24) | (static_cast<uint32_t>(lost) & 0xFFFFFF));
        int64_t highest = highestExtended_;
        if (options_.reports == Options::Reports::kFirstForEver) highest = baseExtended_;
        if (options_.reports == Options::Reports::kAhead) highest = highestExtended_ + 2000;
        Put32(p, static_cast<uint32_t>(highest));
        Put32(p, 0);
        Put32(p, 0);
        Put32(p, 0);
        return p;
    }

    // Under mutex_: whether the narrow link lets `size` bytes through now.
    bool ThroughLink(size_t size, int64_t now) {
        if (options_.linkBytesPerSecond == 0) return true;
        if (linkNs_ == 0) {
            linkNs_ = now;
            linkTokens_ = static_cast<double>(options_.linkBurstBytes);
        }
        linkTokens_ = std::min<double>(static_cast<double>(options_.linkBurstBytes),
                                       linkTokens_ + (now - linkNs_) * 1e-9 * options_.linkBytesPerSecond);
        linkNs_ = now;
        if (linkTokens_ < static_cast<double>(size)) {
            ++linkDropped_;
            return false;
        }
        linkTokens_ -= static_cast<double>(size);
        return true;
    }

    static bool StartsKeyFrame(const uint8_t* payload, size_t size) {
        if (size < 2) return false;
        const uint8_t type = payload[0] & 0x1f;
        if (type == 7 || type == 5) return true;
        if (type == 24 && size >= 4) return (payload[3] & 0x1f) == 7 || (payload[3] & 0x1f) == 5;
        if (type == 28) return (payload[1] & 0x80) && ((payload[1] & 0x1f) == 5 || (payload[1] & 0x1f) == 7);
        return false;
    }

    // Under mutex_: media that passed the link, decrypted.
    void OnMedia(uint8_t* data, size_t size, int64_t now, std::vector<std::pair<uint16_t, uint16_t>>* nacks) {
        int length = static_cast<int>(size);
        if (srtp_unprotect(inbound_, data, &length) != srtp_err_status_ok || length < 12) return;
        const uint32_t ssrc = (uint32_t(data[8]) << 24) | (uint32_t(data[9]) << 16) | (uint32_t(data[10]) << 8) | data[11];
        const size_t header = 12 + 4u * (data[0] & 0x0f);
        if (static_cast<size_t>(length) <= header) return;
        const uint8_t* payload = data + header;
        size_t payloadSize = static_cast<size_t>(length) - header;
        uint16_t sequence = static_cast<uint16_t>((data[2] << 8) | data[3]);
        if (ssrc == rtxSsrc_) {
            if (payloadSize < 3) return;
            sequence = static_cast<uint16_t>((payload[0] << 8) | payload[1]);
            payload += 2;
            payloadSize -= 2;
        } else if (ssrc != videoSsrc_) {
            return;
        }
        // The extended number nearest to the highest seen.
        int64_t extended = sequence;
        if (haveVideo_) {
            const int16_t ahead = static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(highestExtended_)));
            extended = highestExtended_ + ahead;
        }
        const uint32_t timestamp = (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
        if (received_.size() < 200000 && !received_.count(extended))
            received_[extended] = Received{timestamp, (data[1] & 0x80) != 0, StartsKeyFrame(payload, payloadSize), now};
        if (ssrc != videoSsrc_) return;
        ++receivedOriginals_;
        if (!haveVideo_) {
            haveVideo_ = true;
            baseExtended_ = highestExtended_ = extended;
        } else if (extended > highestExtended_) {
            if (options_.askForLost)
                for (int64_t missing = highestExtended_ + 1; missing < extended && nacks->size() < 256; ++missing)
                    nacks->emplace_back(static_cast<uint16_t>(missing), 0);
            highestExtended_ = extended;
        }
        highestVideo_ = static_cast<uint16_t>(highestExtended_);
    }

    void Pump() {
        int64_t nextCheck = 0, nextReport = 0;
        bool iceDone = false;
        std::vector<uint8_t> buffer(4096);
        while (running_.load()) {
            std::vector<pollfd> fds;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const Socket& port : ports_) fds.push_back(pollfd{port.fd, POLLIN, 0});
            }
            poll(fds.data(), fds.size(), 5);
            const int64_t now = NowNs();
            std::vector<std::vector<uint8_t>> rtcp;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!iceDone && now >= nextCheck && !silent_.load()) {
                    SendCheck(ports_[0].fd, true);
                    nextCheck = now + 50 * 1000 * 1000;
                } else if (iceDone && options_.checkEveryMs > 0 && now >= nextCheck && !silent_.load()) {
                    SendCheck(ports_[0].fd, false);
                    nextCheck = now + options_.checkEveryMs * 1000ll * 1000;
                }
                std::vector<std::pair<uint16_t, uint16_t>> nacks;
                for (size_t i = 0; i < ports_.size(); ++i) {
                    for (;;) {
                        sockaddr_in from{};
                        socklen_t fromSize = sizeof from;
                        const ssize_t n = recvfrom(ports_[i].fd, buffer.data(), buffer.size(), 0,
                                                   reinterpret_cast<sockaddr*>(&from), &fromSize);
                        if (n <= 0) break;
                        Socket& port = ports_[i];
                        port.stats.bytes += static_cast<uint64_t>(n);
                        const uint8_t first = buffer[0];
                        if (first <= 3 && n >= 20) {
                            if (buffer[0] == 0x00 && buffer[1] == 0x01) {
                                OnCheck(port, buffer.data(), static_cast<size_t>(n), from);
                            } else if (buffer[0] == 0x01 && buffer[1] == 0x01 && i == 0 && !iceDone) {
                                iceDone = true;
                                StartDtls();
                            }
                        } else if (first >= 20 && first <= 63 && i == 0 && ssl_) {
                            BIO_write(dtlsIn_, buffer.data(), static_cast<int>(n));
                            StepDtls();
                        } else if (first >= 128 && first <= 191 && n >= 12 && !(buffer[1] >= 192 && buffer[1] <= 223)) {
                            ++port.stats.rtpPackets;
                            port.stats.lastRtpNs = now;
                            if (keyed_.load() && ThroughLink(static_cast<size_t>(n), now))
                                OnMedia(buffer.data(), static_cast<size_t>(n), now, &nacks);
                        }
                    }
                }
                if (ssl_ && !keyed_.load()) {
                    DTLSv1_handle_timeout(ssl_);
                    FlushDtls();
                }
                if (keyed_.load() && haveVideo_ && now >= nextReport &&
                    options_.reports != Options::Reports::kNone) {
                    rtcp.push_back(ReceiverReport());
                    nextReport = now + 500 * 1000 * 1000;
                    if (!silent_.load()) ++reportsSent_;
                }
                // Lost packets asked for in groups of 17, as receivers do.
                for (size_t i = 0; i < nacks.size();) {
                    const uint16_t pid = nacks[i].first;
                    uint16_t mask = 0;
                    size_t j = i + 1;
                    for (; j < nacks.size() && static_cast<uint16_t>(nacks[j].first - pid) <= 16; ++j)
                        mask |= static_cast<uint16_t>(1u << (static_cast<uint16_t>(nacks[j].first - pid) - 1));
                    std::vector<uint8_t> p = {0x81, 205, 0, 3};
                    Put32(p, ssrc_);
                    Put32(p, videoSsrc_);
                    Put32(p, (uint32_t(pid) << 16) | mask);
                    rtcp.push_back(std::move(p));
                    i = j;
                }
            }
            for (auto& packet : rtcp) SendRtcp(std::move(packet));
        }
    }

    Options options_;
    std::string ufrag_, pwd_, fingerprint_;
    std::string relayUfrag_, relayPwd_;
    sockaddr_in relay_{};
    uint32_t videoSsrc_ = 0, rtxSsrc_ = 0, ssrc_ = 0;
    uint64_t tieBreaker_ = 0;
    EVP_PKEY* key_ = nullptr;
    X509* certificate_ = nullptr;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* dtlsIn_ = nullptr;
    srtp_t inbound_ = nullptr;
    srtp_t outbound_ = nullptr;
    std::mutex rtcpMutex_;  // the outbound SRTP session: reports and the flood

    std::mutex mutex_;  // ports, DTLS, what was received
    std::vector<Socket> ports_;
    std::map<int64_t, Received> received_;
    bool haveVideo_ = false;
    int64_t baseExtended_ = 0, highestExtended_ = 0;
    int64_t receivedOriginals_ = 0, expectedAtReport_ = 0, receivedAtReport_ = 0;
    int64_t linkNs_ = 0;
    double linkTokens_ = 0;
    uint64_t linkDropped_ = 0;

    std::atomic<bool> running_{false};
    std::atomic<bool> keyed_{false};
    std::atomic<bool> silent_{false};
    std::atomic<bool> flooding_{false};
    std::atomic<uint16_t> highestVideo_{0};
    std::atomic<uint64_t> nacksSent_{0};
    std::atomic<uint64_t> reportsSent_{0};
    std::thread pump_;
    std::thread flood_;
};

}  // namespace relaytest

// ns per protected 1200-byte RTP packet: our SrtpSession against libsrtp2 (as Debian
// builds it), same key, same packet, each iteration a new sequence number. The cipher and
// the MAC alone show where the time goes (the MAC dominates).
#include <benchmark/benchmark.h>

#include <srtp2/srtp.h>

#include <cstring>
#include <vector>

#include "AesCounterMode.h"
#include "HmacSha1.h"
#include "SrtpSession.h"

namespace {

constexpr size_t kPacketSize = 1200;

uint8_t* KeyAndSalt() {
    static uint8_t material[SrtpSession::kMasterKeyLength + SrtpSession::kMasterSaltLength];
    for (size_t i = 0; i < sizeof(material); ++i) {
        material[i] = static_cast<uint8_t>(0x5a ^ (i * 29));
    }
    return material;
}

std::vector<uint8_t> Packet() {
    std::vector<uint8_t> p(kPacketSize + 64, 0x42);
    p[0] = 0x80;
    p[1] = 96;
    p[8] = 0x12;
    p[9] = 0x34;
    p[10] = 0x56;
    p[11] = 0x78;
    return p;
}

void SetSeq(uint8_t* p, uint16_t seq) {
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
}

void BM_ProtectRtp(benchmark::State& state) {
    const SrtpProfile profile = static_cast<SrtpProfile>(state.range(0));
    SrtpSession session;
    if (!session.Init(profile, KeyAndSalt(), KeyAndSalt() + SrtpSession::kMasterKeyLength)) {
        state.SkipWithError("Init failed");
        return;
    }
    const std::vector<uint8_t> plain = Packet();
    std::vector<uint8_t> p = plain;
    uint16_t seq = 0;
    for (auto _ : state) {
        std::memcpy(p.data(), plain.data(), kPacketSize);
        SetSeq(p.data(), seq++);
        benchmark::DoNotOptimize(session.ProtectRtp(p.data(), kPacketSize, p.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacketSize);
}
BENCHMARK(BM_ProtectRtp)->Arg(0x0001)->Arg(0x0002);

void BM_CipherOnly(benchmark::State& state) {
    AesCounterMode cipher;
    cipher.SetKey(KeyAndSalt());
    std::vector<uint8_t> p = Packet();
    uint8_t counter[AesCounterMode::kBlockLength] = {};
    for (auto _ : state) {
        ++counter[13];
        benchmark::DoNotOptimize(cipher.Apply(counter, p.data() + 12, kPacketSize - 12));
    }
}
BENCHMARK(BM_CipherOnly);

void BM_MacOnly(benchmark::State& state) {
    HmacSha1 mac;
    mac.SetKey(KeyAndSalt(), 20);
    const std::vector<uint8_t> p = Packet();
    const uint8_t roc[4] = {};
    uint8_t digest[HmacSha1::kDigestLength];
    for (auto _ : state) {
        benchmark::DoNotOptimize(mac.Compute(p.data(), kPacketSize, roc, sizeof(roc), digest));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MacOnly);

void BM_LibSrtpProtect(benchmark::State& state) {
    srtp_init();
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof(policy));
    const srtp_profile_t profile = state.range(0) == 1 ? srtp_profile_aes128_cm_sha1_80 : srtp_profile_aes128_cm_sha1_32;
    srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, profile);
    srtp_crypto_policy_set_from_profile_for_rtcp(&policy.rtcp, profile);
    policy.ssrc.type = ssrc_any_outbound;
    policy.key = KeyAndSalt();
    policy.allow_repeat_tx = 1;
    srtp_t session = nullptr;
    if (srtp_create(&session, &policy) != srtp_err_status_ok) {
        state.SkipWithError("srtp_create failed");
        return;
    }
    const std::vector<uint8_t> plain = Packet();
    std::vector<uint8_t> p = plain;
    uint16_t seq = 0;
    for (auto _ : state) {
        std::memcpy(p.data(), plain.data(), kPacketSize);
        SetSeq(p.data(), seq++);
        int len = static_cast<int>(kPacketSize);
        benchmark::DoNotOptimize(srtp_protect(session, p.data(), &len));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacketSize);
    srtp_dealloc(session);
}
BENCHMARK(BM_LibSrtpProtect)->Arg(0x0001)->Arg(0x0002);

}  // namespace

BENCHMARK_MAIN();

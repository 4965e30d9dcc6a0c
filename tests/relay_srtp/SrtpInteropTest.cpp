// Our SRTP against libsrtp2, the implementation the viewers' webrtcbin runs: for both
// profiles, what one side protects the other must unprotect to the original bytes.
#include <gtest/gtest.h>

#include <srtp2/srtp.h>

#include <cstring>
#include <vector>

#include "SrtpSession.h"
#include "SrtpTestPackets.h"

namespace {

using srtptest::MakeRtcp;
using srtptest::MakeRtp;

constexpr size_t kRoom = 64;  // spare capacity behind every packet

struct ProfileCase {
    SrtpProfile ours;
    srtp_profile_t theirs;
    size_t rtpTag;
};

// One libsrtp2 session of one direction with the same master key and salt.
class LibSrtp {
public:
    LibSrtp(srtp_profile_t profile, const uint8_t* keyAndSalt, bool outbound) {
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof(policy));
        srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, profile);
        srtp_crypto_policy_set_from_profile_for_rtcp(&policy.rtcp, profile);
        policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        policy.key = const_cast<uint8_t*>(keyAndSalt);
        policy.window_size = 128;
        ok_ = srtp_create(&session_, &policy) == srtp_err_status_ok;
    }
    ~LibSrtp() {
        if (ok_) {
            srtp_dealloc(session_);
        }
    }
    bool ok() const { return ok_; }

    // Returns the transformed packet, or an empty vector when libsrtp refuses it.
    std::vector<uint8_t> Protect(std::vector<uint8_t> p, bool rtcp) {
        int len = static_cast<int>(p.size());
        p.resize(p.size() + SRTP_MAX_TRAILER_LEN);
        const srtp_err_status_t st =
            rtcp ? srtp_protect_rtcp(session_, p.data(), &len) : srtp_protect(session_, p.data(), &len);
        if (st != srtp_err_status_ok) {
            return {};
        }
        p.resize(static_cast<size_t>(len));
        return p;
    }
    std::vector<uint8_t> Unprotect(std::vector<uint8_t> p, bool rtcp) {
        int len = static_cast<int>(p.size());
        const srtp_err_status_t st = rtcp ? srtp_unprotect_rtcp(session_, p.data(), &len)
                                          : srtp_unprotect(session_, p.data(), &len);
        if (st != srtp_err_status_ok) {
            return {};
        }
        p.resize(static_cast<size_t>(len));
        return p;
    }

private:
    srtp_t session_ = nullptr;
    bool ok_ = false;
};

std::vector<uint8_t> OurProtect(SrtpSession& s, std::vector<uint8_t> p, bool rtcp) {
    const size_t size = p.size();
    p.resize(size + kRoom);
    const size_t out = rtcp ? s.ProtectRtcp(p.data(), size, p.size())
                            : s.ProtectRtp(p.data(), size, p.size());
    p.resize(out);
    return p;
}

std::vector<uint8_t> OurUnprotect(SrtpSession& s, std::vector<uint8_t> p, bool rtcp) {
    const size_t out = rtcp ? s.UnprotectRtcp(p.data(), p.size()) : s.UnprotectRtp(p.data(), p.size());
    p.resize(out);
    return p;
}

class SrtpInterop : public ::testing::TestWithParam<ProfileCase> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(srtp_init(), srtp_err_status_ok); }

    void SetUp() override {
        for (SrtpSession* s : {&ourSender_, &ourReceiver_}) {
            ASSERT_TRUE(s->Init(GetParam().ours, keyAndSalt_, keyAndSalt_ + SrtpSession::kMasterKeyLength));
        }
        ASSERT_TRUE(theirSender_.ok());
        ASSERT_TRUE(theirReceiver_.ok());
    }

    // Declared before the libsrtp sessions, which read it when they are built.
    const uint8_t keyAndSalt_[SrtpSession::kMasterKeyLength + SrtpSession::kMasterSaltLength] = {
        0x3c, 0x47, 0x52, 0x5d, 0x68, 0x73, 0x7e, 0x89, 0x94, 0x9f, 0xaa, 0xb5, 0xc0, 0xcb, 0xd6,
        0xe1, 0xec, 0xf7, 0x02, 0x0d, 0x18, 0x23, 0x2e, 0x39, 0x44, 0x4f, 0x5a, 0x65, 0x70, 0x7b};
    SrtpSession ourSender_;
    SrtpSession ourReceiver_;
    LibSrtp theirSender_{GetParam().theirs, keyAndSalt_, true};
    LibSrtp theirReceiver_{GetParam().theirs, keyAndSalt_, false};
};

TEST_P(SrtpInterop, RtpAgreesAcrossShapesTheWrapAndALateRetransmission) {
    const uint32_t ssrc = 0x5EEDF00D;
    // Sequence numbers run across the wrap (rollover counter 0 -> 1); 65532 is held back
    // and sent after the wrap, like a retransmission, so it must still use counter 0.
    const uint16_t seqs[] = {65530, 65531, 65533, 65534, 65535, 0, 1, 2, 65532, 3, 4, 5};
    size_t n = 0;
    for (uint16_t seq : seqs) {
        SCOPED_TRACE(testing::Message() << "seq " << seq);
        const uint8_t csrcs = (n % 2) ? 2 : 0;
        const bool extension = (n % 4) >= 2;
        const size_t payload = (n == 3) ? 0 : 1 + n * 97;
        const std::vector<uint8_t> plain = MakeRtp(seq, ssrc, payload, csrcs, 2, extension);
        ++n;

        const std::vector<uint8_t> ours = OurProtect(ourSender_, plain, false);
        const std::vector<uint8_t> theirs = theirSender_.Protect(plain, false);
        ASSERT_EQ(ours.size(), plain.size() + GetParam().rtpTag);
        // Same key, same index: the same bytes, header left clear.
        ASSERT_EQ(ours, theirs);
        const size_t header = plain.size() - payload;
        EXPECT_EQ(0, std::memcmp(ours.data(), plain.data(), header));
        if (payload > 8) {
            EXPECT_NE(0, std::memcmp(ours.data() + header, plain.data() + header, payload));
        }

        EXPECT_EQ(theirReceiver_.Unprotect(ours, false), plain);
        EXPECT_EQ(OurUnprotect(ourReceiver_, theirs, false), plain);
    }
}

TEST_P(SrtpInterop, RtcpBothWaysForTwoSenders) {
    for (int round = 0; round < 5; ++round) {
        for (uint32_t ssrc : {0x11112222u, 0x33334444u}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " ssrc " << ssrc);
            const std::vector<uint8_t> plain = MakeRtcp(ssrc, round, round % 2 == 1);

            const std::vector<uint8_t> ours = OurProtect(ourSender_, plain, true);
            ASSERT_EQ(ours.size(), plain.size() + SrtpSession::kMaxRtcpTrailer);
            EXPECT_EQ(0, std::memcmp(ours.data(), plain.data(), 8));
            EXPECT_NE(0, std::memcmp(ours.data() + 8, plain.data() + 8, plain.size() - 8));
            // Encrypted flag set, index counting per sender from wherever it starts.
            EXPECT_EQ(ours[plain.size()] & 0x80, 0x80);
            EXPECT_EQ(theirReceiver_.Unprotect(ours, true), plain);

            const std::vector<uint8_t> theirs = theirSender_.Protect(plain, true);
            ASSERT_EQ(theirs.size(), plain.size() + SrtpSession::kMaxRtcpTrailer);
            EXPECT_EQ(OurUnprotect(ourReceiver_, theirs, true), plain);
        }
    }
}

TEST_P(SrtpInterop, RtcpFromMoreSendersThanTheTableHoldsIsNeverTakenForAReplay) {
    // Every sender twice around, with more senders than the per-SSRC tables hold: the
    // second round must not restart any sender's index, or the receiver drops it.
    const uint32_t senders = 2 * SrtpSession::kMaxStreams + 1;
    for (int round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < senders; ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " sender " << i);
            const std::vector<uint8_t> plain = MakeRtcp(0x51000000u + i, round, false);
            EXPECT_EQ(theirReceiver_.Unprotect(OurProtect(ourSender_, plain, true), true), plain);
            EXPECT_EQ(OurUnprotect(ourReceiver_, theirSender_.Protect(plain, true), true), plain);
        }
    }
}

TEST_P(SrtpInterop, SteadySourceKeepsItsRolloverCounterWhileManySourcesComeAndGo) {
    const uint32_t steady = 0xABCD0001;
    uint16_t seq = 65533;
    auto sendSteady = [&]() {
        const std::vector<uint8_t> plain = MakeRtp(seq++, steady, 300);
        EXPECT_EQ(theirReceiver_.Unprotect(OurProtect(ourSender_, plain, false), false), plain)
            << "steady seq " << seq - 1;
    };
    for (int i = 0; i < 6; ++i) {
        sendSteady();  // crosses the wrap: counter 1 from here on
    }
    // Far more short-lived sources than the table holds; the steady one is always the
    // most recently used and must never lose its counter.
    for (uint32_t i = 0; i < 3 * SrtpSession::kMaxStreams; ++i) {
        const std::vector<uint8_t> plain = MakeRtp(static_cast<uint16_t>(i * 11), 0x77000000u + i, 50);
        EXPECT_EQ(theirReceiver_.Unprotect(OurProtect(ourSender_, plain, false), false), plain)
            << "source " << i;
        sendSteady();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, SrtpInterop,
    ::testing::Values(ProfileCase{SrtpProfile::kAes128CmHmacSha1_80, srtp_profile_aes128_cm_sha1_80, 10},
                      ProfileCase{SrtpProfile::kAes128CmHmacSha1_32, srtp_profile_aes128_cm_sha1_32, 4}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) {
        return info.param.rtpTag == 10 ? std::string("Sha1_80") : std::string("Sha1_32");
    });

}  // namespace

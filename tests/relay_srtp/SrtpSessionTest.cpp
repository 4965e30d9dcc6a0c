// What SrtpSession refuses: damaged, replayed, truncated or malformed packets, missing
// room, missing keys. Every refusal returns 0 and must leave the session able to take
// the genuine packet afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "SrtpSession.h"
#include "SrtpTestPackets.h"

namespace {

using srtptest::MakeRtcp;
using srtptest::MakeRtp;

constexpr uint32_t kSsrc = 0x0BADCAFE;
constexpr size_t kRoom = 64;

class SrtpSessionTest : public ::testing::TestWithParam<SrtpProfile> {
protected:
    void SetUp() override {
        uint8_t key[SrtpSession::kMasterKeyLength];
        uint8_t salt[SrtpSession::kMasterSaltLength];
        for (size_t i = 0; i < sizeof(key); ++i) key[i] = static_cast<uint8_t>(0xa0 + i);
        for (size_t i = 0; i < sizeof(salt); ++i) salt[i] = static_cast<uint8_t>(0x10 * i + 1);
        ASSERT_TRUE(sender_.Init(GetParam(), key, salt));
        ASSERT_TRUE(receiver_.Init(GetParam(), key, salt));
        tag_ = sender_.RtpTagLength();
    }

    std::vector<uint8_t> ProtectRtp(const std::vector<uint8_t>& plain) {
        std::vector<uint8_t> p = plain;
        p.resize(plain.size() + kRoom);
        p.resize(sender_.ProtectRtp(p.data(), plain.size(), p.size()));
        return p;
    }
    std::vector<uint8_t> ProtectRtcp(const std::vector<uint8_t>& plain) {
        std::vector<uint8_t> p = plain;
        p.resize(plain.size() + kRoom);
        p.resize(sender_.ProtectRtcp(p.data(), plain.size(), p.size()));
        return p;
    }
    size_t UnprotectRtp(std::vector<uint8_t> p) { return receiver_.UnprotectRtp(p.data(), p.size()); }
    size_t UnprotectRtcp(std::vector<uint8_t> p) { return receiver_.UnprotectRtcp(p.data(), p.size()); }

    SrtpSession sender_;
    SrtpSession receiver_;
    size_t tag_ = 0;
};

TEST_P(SrtpSessionTest, DamagedOrMalformedRtpIsDroppedWithoutDisturbingTheStream) {
    // CSRCs and a header extension, so header-length errors have something to get wrong.
    const std::vector<uint8_t> plain = MakeRtp(4000, kSsrc, 200, 2, 1, true);
    const size_t header = plain.size() - 200;
    const std::vector<uint8_t> good = ProtectRtp(plain);
    ASSERT_EQ(good.size(), plain.size() + tag_);

    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"payload bit", [&](std::vector<uint8_t>& p) { p[header + 17] ^= 0x04; }},
        {"first tag bit", [&](std::vector<uint8_t>& p) { p[plain.size()] ^= 0x80; }},
        {"last tag bit", [](std::vector<uint8_t>& p) { p.back() ^= 0x01; }},
        {"sequence number", [](std::vector<uint8_t>& p) { p[3] ^= 0x01; }},
        {"ssrc", [](std::vector<uint8_t>& p) { p[11] ^= 0x40; }},
        {"extension word", [](std::vector<uint8_t>& p) { p[12 + 8 + 5] ^= 0x10; }},
        {"version 1", [](std::vector<uint8_t>& p) { p[0] = (p[0] & 0x3f) | 0x40; }},
        {"csrc count past the end", [](std::vector<uint8_t>& p) { p[0] |= 0x0f; p.resize(12 + 40); }},
        {"extension length past the end", [](std::vector<uint8_t>& p) { p[12 + 8 + 2] = 0xff; }},
        {"tag cut short", [](std::vector<uint8_t>& p) { p.pop_back(); }},
        {"shorter than header and tag", [&](std::vector<uint8_t>& p) { p.resize(12 + tag_ - 1); }},
        {"shorter than a header", [](std::vector<uint8_t>& p) { p.resize(11); }},
        {"empty", [](std::vector<uint8_t>& p) { p.clear(); }},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        bad.reserve(bad.size() + 1);  // data() stays valid for an empty vector
        EXPECT_EQ(receiver_.UnprotectRtp(bad.data(), bad.size()), 0u) << c.what;
    }

    // None of that advanced the replay window or claimed the source.
    std::vector<uint8_t> copy = good;
    ASSERT_EQ(receiver_.UnprotectRtp(copy.data(), copy.size()), plain.size());
    copy.resize(plain.size());
    EXPECT_EQ(copy, plain);
}

TEST_P(SrtpSessionTest, ReplayedAndTooOldRtpIsDropped) {
    std::vector<std::vector<uint8_t>> sent;
    for (uint16_t seq = 100; seq < 400; ++seq) {
        sent.push_back(ProtectRtp(MakeRtp(seq, kSsrc, 40)));
    }
    ASSERT_GT(UnprotectRtp(sent[0]), 0u);
    EXPECT_EQ(UnprotectRtp(sent[0]), 0u) << "same packet twice";

    ASSERT_GT(UnprotectRtp(sent[200]), 0u);                   // seq 300
    EXPECT_GT(UnprotectRtp(sent[200 - 100]), 0u) << "late but inside the window";
    EXPECT_EQ(UnprotectRtp(sent[200 - 100]), 0u) << "late packet replayed";
    EXPECT_EQ(UnprotectRtp(sent[200 - SrtpSession::kReplayWindow]), 0u) << "older than the window";
    EXPECT_GT(UnprotectRtp(sent[200 - SrtpSession::kReplayWindow + 1]), 0u) << "oldest the window keeps";
    EXPECT_GT(UnprotectRtp(sent[299]), 0u) << "ahead again";
    EXPECT_EQ(UnprotectRtp(sent[200]), 0u) << "an earlier highest, replayed after the window moved";
}

TEST_P(SrtpSessionTest, ProtectRefusesWithoutRoomOrWithoutAValidHeader) {
    const std::vector<uint8_t> plain = MakeRtp(7, kSsrc, 100, 1);
    std::vector<uint8_t> p = plain;
    p.resize(plain.size() + tag_);
    EXPECT_EQ(sender_.ProtectRtp(p.data(), plain.size(), plain.size() + tag_ - 1), 0u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), p.begin())) << "left as it was";
    EXPECT_EQ(sender_.ProtectRtp(p.data(), plain.size(), p.size()), plain.size() + tag_);

    std::vector<uint8_t> v1 = plain;
    v1[0] = (v1[0] & 0x3f) | 0x40;
    v1.resize(v1.size() + kRoom);
    EXPECT_EQ(sender_.ProtectRtp(v1.data(), plain.size(), v1.size()), 0u);
    std::vector<uint8_t> cut(11 + kRoom, 0x80);
    EXPECT_EQ(sender_.ProtectRtp(cut.data(), 11, cut.size()), 0u);

    std::vector<uint8_t> rtcp = MakeRtcp(kSsrc, 1, false);
    const size_t rtcpSize = rtcp.size();
    rtcp.resize(rtcpSize + SrtpSession::kMaxRtcpTrailer);
    EXPECT_EQ(sender_.ProtectRtcp(rtcp.data(), rtcpSize, rtcp.size() - 1), 0u);
    EXPECT_EQ(sender_.ProtectRtcp(rtcp.data(), 7, rtcp.size()), 0u) << "no sender SSRC";
    EXPECT_EQ(sender_.ProtectRtcp(rtcp.data(), rtcpSize, rtcp.size()), rtcpSize + SrtpSession::kMaxRtcpTrailer);
}

TEST_P(SrtpSessionTest, DamagedReplayedOrShortRtcpIsDropped) {
    const std::vector<uint8_t> plain = MakeRtcp(kSsrc, 3, true);
    const std::vector<uint8_t> first = ProtectRtcp(plain);
    const std::vector<uint8_t> second = ProtectRtcp(plain);
    ASSERT_EQ(first.size(), plain.size() + SrtpSession::kMaxRtcpTrailer);

    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"encrypted body bit", [](std::vector<uint8_t>& p) { p[9] ^= 0x01; }},
        {"index", [&](std::vector<uint8_t>& p) { p[plain.size() + 3] ^= 0x01; }},
        {"encryption flag", [&](std::vector<uint8_t>& p) { p[plain.size()] ^= 0x80; }},
        {"tag", [](std::vector<uint8_t>& p) { p.back() ^= 0x20; }},
        {"version 0", [](std::vector<uint8_t>& p) { p[0] &= 0x3f; }},
        {"no room for index and tag", [](std::vector<uint8_t>& p) { p.resize(8 + SrtpSession::kMaxRtcpTrailer - 1); }},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = first;
        c.damage(bad);
        EXPECT_EQ(receiver_.UnprotectRtcp(bad.data(), bad.size()), 0u) << c.what;
    }

    EXPECT_EQ(UnprotectRtcp(second), plain.size());
    EXPECT_EQ(UnprotectRtcp(first), plain.size()) << "one behind is still in the window";
    EXPECT_EQ(UnprotectRtcp(first), 0u) << "replayed";
    EXPECT_EQ(UnprotectRtcp(second), 0u) << "replayed";
}

TEST_P(SrtpSessionTest, SessionKeysDependOnTheMasterKey) {
    SrtpSession other;
    uint8_t key[SrtpSession::kMasterKeyLength] = {};
    uint8_t salt[SrtpSession::kMasterSaltLength] = {};
    ASSERT_TRUE(other.Init(GetParam(), key, salt));
    std::vector<uint8_t> p = ProtectRtp(MakeRtp(1, kSsrc, 64));
    EXPECT_EQ(other.UnprotectRtp(p.data(), p.size()), 0u);
    std::vector<uint8_t> r = ProtectRtcp(MakeRtcp(kSsrc, 1, false));
    EXPECT_EQ(other.UnprotectRtcp(r.data(), r.size()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SrtpSessionTest,
                         ::testing::Values(SrtpProfile::kAes128CmHmacSha1_80, SrtpProfile::kAes128CmHmacSha1_32),
                         [](const ::testing::TestParamInfo<SrtpProfile>& info) {
                             return info.param == SrtpProfile::kAes128CmHmacSha1_80 ? std::string("Sha1_80")
                                                                                    : std::string("Sha1_32");
                         });

TEST(SrtpSessionSetup, NothingPassesWithoutKeys) {
    uint8_t key[SrtpSession::kMasterKeyLength] = {1};
    uint8_t salt[SrtpSession::kMasterSaltLength] = {2};
    std::vector<uint8_t> rtp = MakeRtp(1, kSsrc, 32);
    const size_t rtpSize = rtp.size();
    rtp.resize(rtpSize + kRoom);
    std::vector<uint8_t> rtcp = MakeRtcp(kSsrc, 1, false);
    const size_t rtcpSize = rtcp.size();
    rtcp.resize(rtcpSize + kRoom);

    SrtpSession never;
    SrtpSession refused;
    EXPECT_FALSE(refused.Init(static_cast<SrtpProfile>(0x0007), key, salt));
    for (SrtpSession* s : {&never, &refused}) {
        EXPECT_EQ(s->RtpTagLength(), 0u);
        EXPECT_EQ(s->ProtectRtp(rtp.data(), rtpSize, rtp.size()), 0u);
        EXPECT_EQ(s->ProtectRtcp(rtcp.data(), rtcpSize, rtcp.size()), 0u);
        EXPECT_EQ(s->UnprotectRtp(rtp.data(), rtp.size()), 0u);
        EXPECT_EQ(s->UnprotectRtcp(rtcp.data(), rtcp.size()), 0u);
    }
    EXPECT_FALSE(never.Init(SrtpProfile::kAes128CmHmacSha1_80, nullptr, salt));
}

}  // namespace

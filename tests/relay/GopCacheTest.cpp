// GopCache: which packets start a group, what a late joiner is replayed, and bounds.
#include <gtest/gtest.h>

#include <vector>

#include "GopCache.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a 12-byte RTP header (version 2, payload type 96, marker clear, big-endian sequence and
// timestamp, SSRC 1) followed by the payload, so the cache finds the H.264 payload at offset 12.
Bytes Rtp(uint16_t seq, uint32_t ts, const Bytes& payload) {
    Bytes p = {0x80, 0x60, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8),
               uint8_t(ts), 0, 0, 0, 1};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

struct KeyCase {
    const char* name;
    Bytes payload;
    bool startsGroup;
};

class GopKeyFrameTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(GopKeyFrameTest, RecognisesSequenceParameterSets) {
    Bytes packet = Rtp(1, 1, GetParam().payload);
    EXPECT_EQ(GopCache::CarriesSequenceParameterSet(packet.data(), packet.size()), GetParam().startsGroup);
}

// The low five bits of the first byte give the NAL type: 0x67 SPS, 0x68 PPS, 0x65 IDR, 0x78 STAP-A
// with a 16-bit size before each unit, 0x7c FU-A whose second byte holds the start bit 0x80 and
// the inner type; a STAP-A unit claiming 9 bytes with only one present must not count.
const KeyCase kKeyCases[] = {
    {"SingleSps", {0x67, 0x42, 0xe0, 0x1f}, true},
    {"SinglePps", {0x68, 0xce}, false},
    {"SingleIdrSlice", {0x65, 0x88}, false},
    {"StapAWithSps", {0x78, 0, 2, 0x67, 0x42, 0, 2, 0x68, 0xce}, true},
    {"StapAWithoutSps", {0x78, 0, 2, 0x06, 0x05, 0, 2, 0x68, 0xce}, false},
    {"StapATruncated", {0x78, 0, 9, 0x67}, false},
    {"FuAStartOfSps", {0x7c, 0x87, 0x42}, true},
    {"FuAMiddleOfSps", {0x7c, 0x07, 0x42}, false},
    {"FuAStartOfIdr", {0x7c, 0x85, 0x88}, false},
};

INSTANTIATE_TEST_SUITE_P(Payloads, GopKeyFrameTest, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// Collects a copy of every packet Replay hands back, passing a 1500-byte scratch buffer.
std::vector<Bytes> Replayed(const GopCache& cache, uint32_t live) {
    std::vector<Bytes> out;
    std::vector<uint8_t> scratch(1500);
    cache.Replay(live, scratch.data(), scratch.size(),
                 [&](const uint8_t* data, size_t size) { out.emplace_back(data, data + size); });
    return out;
}

// A non-IDR slice (type 1) arriving before any SPS leaves the cache invalid, and Replay then
// yields nothing.
TEST(GopCacheTest, HoldsNothingBeforeTheFirstKeyFrame) {
    GopCache cache(10000, 100);
    Bytes p = Rtp(1, 1000, {0x41, 1});
    cache.Add(p.data(), p.size());
    EXPECT_FALSE(cache.Valid());
    EXPECT_TRUE(Replayed(cache, 1000).empty());
}

TEST(GopCacheTest, ReplaysTheGroupWithOlderPicturesSqueezedBeforeTheLiveOne) {
    GopCache cache(10000, 100);
    std::vector<Bytes> sent = {
        Rtp(10, 9000, {0x41, 0}),              // before the key frame: not held
        Rtp(11, 18000, {0x67, 0x42}),          // key frame: SPS
        Rtp(12, 18000, {0x68, 0xce}),          // PPS
        Rtp(13, 18000, {0x65, 0x88}),          // IDR slice
        Rtp(14, 22500, {0x41, 1}),             // next picture
        Rtp(15, 27000, {0x41, 2}),             // live picture, first packet
    };
    for (auto& p : sent) cache.Add(p.data(), p.size());
    ASSERT_TRUE(cache.Valid());
    EXPECT_EQ(cache.Packets(), 5u);
    std::vector<Bytes> out = Replayed(cache, 27000);
    // Sequence numbers stay and timestamps are rewritten: the live picture keeps 27000 and each
    // older picture sits 90 ticks before the next, so the key frame's three packets get 26820 and
    // the next picture gets 26910.
    std::vector<Bytes> expected = {
        Rtp(11, 27000 - 180, {0x67, 0x42}), Rtp(12, 27000 - 180, {0x68, 0xce}), Rtp(13, 27000 - 180, {0x65, 0x88}),
        Rtp(14, 27000 - 90, {0x41, 1}),     Rtp(15, 27000, {0x41, 2}),
    };
    EXPECT_EQ(out, expected);

    // The next key frame starts a new group; more packets of the same key frame do not.
    Bytes key = Rtp(16, 31500, {0x78, 0, 2, 0x67, 0x42, 0, 2, 0x68, 0xce});
    cache.Add(key.data(), key.size());
    Bytes again = Rtp(17, 31500, {0x67, 0x42});
    cache.Add(again.data(), again.size());
    EXPECT_EQ(cache.Packets(), 2u);
}

TEST(GopCacheTest, TooLongAGroupIsDroppedUntilTheNextKeyFrame) {
    // Limits of 64 bytes and 100 packets: the 14-byte key packet fits, but adding the 72-byte
    // packet exceeds 64 bytes, so the whole group is dropped.
    GopCache cache(64, 100);
    Bytes key = Rtp(1, 100, {0x67, 0x42});
    cache.Add(key.data(), key.size());
    ASSERT_TRUE(cache.Valid());
    Bytes big = Rtp(2, 200, Bytes(60, 0x41));
    cache.Add(big.data(), big.size());
    EXPECT_FALSE(cache.Valid());
    EXPECT_EQ(cache.Bytes(), 0u);
    Bytes next = Rtp(3, 300, {0x41});
    cache.Add(next.data(), next.size());
    EXPECT_FALSE(cache.Valid()) << "a group without its key frame is useless";
    Bytes key2 = Rtp(4, 400, {0x67, 0x42});
    cache.Add(key2.data(), key2.size());
    EXPECT_TRUE(cache.Valid());

    // Here the packet limit of 2 binds: two packets are held, and the third invalidates the group.
    GopCache few(10000, 2);
    for (uint16_t i = 0; i < 2; ++i) {
        Bytes p = Rtp(i, 100, {uint8_t(i == 0 ? 0x67 : 0x41)});
        few.Add(p.data(), p.size());
    }
    EXPECT_TRUE(few.Valid());
    Bytes third = Rtp(3, 200, {0x41});
    few.Add(third.data(), third.size());
    EXPECT_FALSE(few.Valid());
}

}  // namespace

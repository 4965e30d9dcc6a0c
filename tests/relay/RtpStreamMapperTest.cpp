// RtpStreamMapper: byte-exact rewriting of forwarded RTP for one viewer.
#include <gtest/gtest.h>

#include <vector>

#include "RtpStreamMapper.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Packet(uint8_t first, uint8_t second, uint16_t seq, uint32_t ts, uint32_t ssrc, const Bytes& rest) {
    Bytes p = {first, second, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8),
               uint8_t(ts), uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc)};
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

Bytes Map(RtpStreamMapper& mapper, const Bytes& in, size_t capacity = 1500) {
    Bytes out(capacity);
    size_t n = mapper.Map(in.data(), in.size(), out.data(), out.size());
    out.resize(n);
    return out;
}

struct RewriteCase {
    const char* name;
    Bytes in;
    Bytes expected;  // empty: refused
};

class RtpRewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RtpRewriteTest, WritesTheViewersPacket) {
    RtpStreamMapper mapper(102, 0xCAFEBABE, 90000);
    EXPECT_EQ(Map(mapper, GetParam().in), GetParam().expected);
}

const RewriteCase kRewriteCases[] = {
    {"PlainPacketGetsPayloadTypeAndSsrc", Packet(0x80, 0x60, 1000, 5000, 0x11111111, {0x7c, 0x85, 1, 2}),
     Packet(0x80, 0x66, 1000, 5000, 0xCAFEBABE, {0x7c, 0x85, 1, 2})},
    {"MarkerIsKept", Packet(0x80, 0xE0, 7, 9, 1, {0x41}), Packet(0x80, 0xE6, 7, 9, 0xCAFEBABE, {0x41})},
    {"CsrcListIsDropped", Packet(0x82, 0x60, 7, 9, 1, {0, 0, 0, 1, 0, 0, 0, 2, 0x41}),
     Packet(0x80, 0x66, 7, 9, 0xCAFEBABE, {0x41})},
    {"ExtensionIsDropped", Packet(0x90, 0x60, 7, 9, 1, {0xBE, 0xDE, 0, 1, 0x10, 0xAA, 0, 0, 0x41, 0x42}),
     Packet(0x80, 0x66, 7, 9, 0xCAFEBABE, {0x41, 0x42})},
    {"PaddingIsKept", Packet(0xA0, 0x60, 7, 9, 1, {0x41, 0, 0, 3}), Packet(0xA0, 0x66, 7, 9, 0xCAFEBABE, {0x41, 0, 0, 3})},
    {"TooShort", Bytes{0x80, 0x60, 0, 1}, Bytes{}},
    {"NotVersionTwo", Packet(0x40, 0x60, 7, 9, 1, {0x41}), Bytes{}},
    {"CsrcBeyondEnd", Packet(0x8F, 0x60, 7, 9, 1, {0x41}), Bytes{}},
    {"ExtensionBeyondEnd", Packet(0x90, 0x60, 7, 9, 1, {0xBE, 0xDE, 0, 9, 0x41}), Bytes{}},
    {"PaddingLongerThanPayload", Packet(0xA0, 0x60, 7, 9, 1, {0x41, 9}), Bytes{}},
    {"ZeroPadding", Packet(0xA0, 0x60, 7, 9, 1, {0x41, 0}), Bytes{}},
};

INSTANTIATE_TEST_SUITE_P(Packets, RtpRewriteTest, ::testing::ValuesIn(kRewriteCases),
                         [](const ::testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

TEST(RtpStreamMapperTest, OutputThatDoesNotFitIsRefused) {
    RtpStreamMapper mapper(96, 1, 90000);
    Bytes in = Packet(0x80, 0x60, 1, 1, 1, Bytes(100, 0x41));
    EXPECT_TRUE(Map(mapper, in, 111).empty());
    EXPECT_EQ(Map(mapper, in, 112).size(), 112u);
}

TEST(RtpStreamMapperTest, NewPublisherStreamContinuesSequenceAndTimestamp) {
    RtpStreamMapper mapper(96, 0xABCD, 90000);
    Bytes out = Map(mapper, Packet(0x80, 0x60, 65535, 0xFFFFFF00, 0x1111, {1}));
    out = Map(mapper, Packet(0x80, 0x60, 0, 0xFFFFFF00 + 3000, 0x1111, {1}));
    EXPECT_EQ(out, Packet(0x80, 0x60, 0, 0xFFFFFF00 + 3000, 0xABCD, {1})) << "wraps like the source";
    // The publisher restarts: another SSRC, unrelated numbers.
    out = Map(mapper, Packet(0x80, 0x60, 12345, 777, 0x2222, {2}));
    EXPECT_EQ(out, Packet(0x80, 0x60, 1, 0xFFFFFF00 + 3000 + 1800, 0xABCD, {2}));
    out = Map(mapper, Packet(0x80, 0x60, 12346, 777 + 4500, 0x2222, {3}));
    EXPECT_EQ(out, Packet(0x80, 0x60, 2, 0xFFFFFF00 + 3000 + 1800 + 4500, 0xABCD, {3}));
}

TEST(RtpStreamMapperTest, SkippedPacketsLeaveNoGapButLostOnesStillDo) {
    RtpStreamMapper mapper(96, 0xABCD, 90000);
    auto skip = [&mapper](const Bytes& packet) { mapper.Skip(packet.data(), packet.size()); };
    // Skipping before anything was sent changes nothing: the first packet sent starts.
    skip(Packet(0x80, 0x60, 99, 0, 0x1111, {1}));
    EXPECT_EQ(Map(mapper, Packet(0x80, 0x60, 100, 0, 0x1111, {1})), Packet(0x80, 0x60, 100, 0, 0xABCD, {1}));
    // A picture left out (101, 102): the next one follows at once.
    for (uint16_t seq : {101, 102}) skip(Packet(0x80, 0x60, seq, 3000, 0x1111, {2}));
    EXPECT_EQ(Map(mapper, Packet(0x80, 0x60, 103, 6000, 0x1111, {3})), Packet(0x80, 0x60, 101, 6000, 0xABCD, {3}));
    // A packet the publisher's network lost (104) is still a gap the viewer can see.
    EXPECT_EQ(Map(mapper, Packet(0x80, 0x60, 105, 6000, 0x1111, {4})), Packet(0x80, 0x60, 103, 6000, 0xABCD, {4}));
    // A skipped packet of another stream moves nothing; malformed ones neither.
    skip(Packet(0x80, 0x60, 106, 9000, 0x2222, {5}));
    skip(Bytes{0x80, 0x60});
    EXPECT_EQ(Map(mapper, Packet(0x80, 0x60, 106, 9000, 0x1111, {6})), Packet(0x80, 0x60, 104, 9000, 0xABCD, {6}));
}

TEST(RtpStreamMapperTest, AGroupSentAgainIsNumberedOnAndTheLiveStreamFollowsIt) {
    RtpStreamMapper mapper(96, 0xABCD, 90000);
    // Restarting before anything was sent changes nothing.
    mapper.Restart();
    EXPECT_EQ(Map(mapper, Packet(0x80, 0x60, 100, 1000, 0x1111, {1})), Packet(0x80, 0x60, 100, 1000, 0xABCD, {1}));
    for (uint16_t seq : {101, 102}) Map(mapper, Packet(0x80, 0x60, seq, 4000, 0x1111, {2}));
    // The group from 100 on goes again, its older picture squeezed just before the live
    // one (4000): a viewer that already had 100-102 must take the copies as new packets,
    // after 102 and later in time.
    mapper.Restart();
    EXPECT_EQ(Map(mapper, Packet(0x80, 0x60, 100, 3910, 0x1111, {1})),
              Packet(0x80, 0x60, 103, 4000 + 1800, 0xABCD, {1}));
    EXPECT_EQ(Map(mapper, Packet(0x80, 0x60, 101, 4000, 0x1111, {2})),
              Packet(0x80, 0x60, 104, 4000 + 1800 + 90, 0xABCD, {2}));
    EXPECT_EQ(Map(mapper, Packet(0x80, 0x60, 102, 4000, 0x1111, {2})),
              Packet(0x80, 0x60, 105, 4000 + 1800 + 90, 0xABCD, {2}));
    // The live stream goes on from there: the rest of the live picture, then the next.
    EXPECT_EQ(Map(mapper, Packet(0x80, 0x60, 103, 4000, 0x1111, {3})),
              Packet(0x80, 0x60, 106, 4000 + 1800 + 90, 0xABCD, {3}));
    EXPECT_EQ(Map(mapper, Packet(0x80, 0x60, 104, 7000, 0x1111, {4})),
              Packet(0x80, 0x60, 107, 7000 + 1800 + 90, 0xABCD, {4}));
}

}  // namespace

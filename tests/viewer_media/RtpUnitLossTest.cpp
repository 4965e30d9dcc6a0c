// Which units the viewer drops after a gap in the RTP sequence numbers: packets of
// H.264 written by hand (single NAL units and FU-A fragments, as a sender packs a
// picture), some left out as the network would lose them.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "RtpUnitLoss.h"

namespace {

enum class Kind {
    kParameterSet,  // a sequence parameter set on its own: a key frame's first packet
    kFirstSlice,    // a whole slice starting the picture (first_mb_in_slice 0)
    kLaterSlice,    // a whole slice further down the picture
    kFragmentStart, // the first fragment of the picture's first slice
    kFragmentMiddle,
    kFragmentEnd,
};

struct Packet {
    uint16_t sequence;
    uint64_t time;
    bool marker;
    Kind kind;
    bool lost;
    bool extension;  // carries a one-word header extension
};

std::vector<uint8_t> Bytes(const Packet& p) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(0x80 | (p.extension ? 0x10 : 0)),
                                static_cast<uint8_t>((p.marker ? 0x80 : 0) | 96),
                                static_cast<uint8_t>(p.sequence >> 8),
                                static_cast<uint8_t>(p.sequence),
                                0, 0, 0, static_cast<uint8_t>(p.time),
                                0x11, 0x22, 0x33, 0x44};
    // An extension whose first word would read as an access unit delimiter if it were
    // taken for the payload.
    if (p.extension) out.insert(out.end(), {0xbe, 0xde, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00});
    switch (p.kind) {
        case Kind::kParameterSet: out.insert(out.end(), {0x67, 0x42, 0xc0, 0x1f}); break;
        case Kind::kFirstSlice: out.insert(out.end(), {0x41, 0x9a, 0x02, 0x04}); break;
        case Kind::kLaterSlice: out.insert(out.end(), {0x41, 0x01, 0x9a, 0x04}); break;
        case Kind::kFragmentStart: out.insert(out.end(), {0x7c, 0x85, 0x88, 0x84}); break;
        case Kind::kFragmentMiddle: out.insert(out.end(), {0x7c, 0x05, 0x88, 0x84}); break;
        case Kind::kFragmentEnd: out.insert(out.end(), {0x7c, 0x45, 0x88, 0x84}); break;
    }
    return out;
}

struct LossCase {
    const char* name;
    std::vector<Packet> packets;
    std::set<uint64_t> damaged;  // every other unit's time must not be reported
    uint32_t missing;            // packets counted missing in all
};

class RtpUnitLossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(RtpUnitLossTest, NamesTheUnitsThatLostPackets) {
    const LossCase& c = GetParam();
    qjwebrtc::RtpUnitLoss loss;
    uint32_t missing = 0;
    std::set<uint64_t> times;
    for (const Packet& packet : c.packets) {
        times.insert(packet.time);
        if (packet.lost) continue;
        const std::vector<uint8_t> bytes = Bytes(packet);
        missing += loss.Packet(bytes.data(), bytes.size(), packet.time);
    }
    EXPECT_EQ(missing, c.missing);
    for (uint64_t time : times) {
        EXPECT_EQ(loss.TakeDamaged(time), c.damaged.count(time) == 1) << "unit " << time;
        EXPECT_FALSE(loss.TakeDamaged(time)) << "unit " << time << " told twice";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, RtpUnitLossTest,
    ::testing::Values(
        LossCase{"NothingLost",
                 {{1, 1, false, Kind::kFragmentStart, false, false},
                  {2, 1, true, Kind::kFragmentEnd, false, false},
                  {3, 2, true, Kind::kFirstSlice, false, false}},
                 {},
                 0},
        LossCase{"MiddleOfAPictureLost",
                 {{1, 1, false, Kind::kFragmentStart, false, false},
                  {2, 1, false, Kind::kFragmentMiddle, true, false},
                  {3, 1, true, Kind::kFragmentEnd, false, false},
                  {4, 2, true, Kind::kFirstSlice, false, false}},
                 {1},
                 1},
        // Seen only with the next picture's first packet, which is whole.
        LossCase{"EndOfAPictureLost",
                 {{1, 1, false, Kind::kFragmentStart, false, false},
                  {2, 1, true, Kind::kFragmentEnd, true, false},
                  {3, 2, true, Kind::kFirstSlice, false, false}},
                 {1},
                 1},
        LossCase{"StartOfAPictureLost",
                 {{1, 1, true, Kind::kFirstSlice, false, false},
                  {2, 2, false, Kind::kFragmentStart, true, false},
                  {3, 2, true, Kind::kFragmentEnd, false, false}},
                 {2},
                 1},
        LossCase{"FirstSliceLost",
                 {{1, 1, true, Kind::kFirstSlice, false, false},
                  {2, 2, false, Kind::kFirstSlice, true, false},
                  {3, 2, true, Kind::kLaterSlice, false, false}},
                 {2},
                 1},
        // A link that comes back with a key frame: the pictures lost meanwhile are
        // gone whole and the key frame is kept.
        LossCase{"WholePicturesLostBeforeAKeyFrame",
                 {{1, 1, true, Kind::kFirstSlice, false, false},
                  {2, 2, true, Kind::kFirstSlice, true, false},
                  {3, 3, true, Kind::kFirstSlice, true, false},
                  {4, 4, false, Kind::kParameterSet, false, false},
                  {5, 4, true, Kind::kFragmentStart, false, false}},
                 {},
                 2},
        LossCase{"KeyFrameAfterAPictureCutShort",
                 {{1, 1, false, Kind::kFragmentStart, false, false},
                  {2, 1, true, Kind::kFragmentEnd, true, false},
                  {3, 2, false, Kind::kParameterSet, false, true},
                  {4, 2, true, Kind::kFragmentStart, false, true}},
                 {1},
                 1},
        LossCase{"NumbersWrapInOrder",
                 {{65534, 1, false, Kind::kFragmentStart, false, false},
                  {65535, 1, true, Kind::kFragmentEnd, false, false},
                  {0, 2, true, Kind::kLaterSlice, false, false}},
                 {},
                 0},
        LossCase{"LossAcrossTheWrap",
                 {{65535, 1, false, Kind::kFragmentStart, false, false},
                  {0, 1, false, Kind::kFragmentMiddle, true, false},
                  {1, 1, true, Kind::kFragmentEnd, false, false}},
                 {1},
                 1}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// A key frame that comes in late after a burst: the jitter buffer corrects its clock
// while its packets arrive and gives the later ones earlier times, then some are lost.
// The depayloader stamps the unit with the time of one of its packets, whichever: the
// unit is found by each of them, and the pictures around it by none.
TEST(RtpUnitLoss, AUnitWhosePacketsCameAtDriftingTimesIsFoundByAnyOfThem) {
    // RTP timestamps 1, 2, 3 (the low byte of the time Bytes() writes), times in ns.
    const Packet before = {1, 1, true, Kind::kFirstSlice, false, false};
    const Packet keyFrame[] = {{2, 2, false, Kind::kParameterSet, false, false},
                               {3, 2, false, Kind::kFragmentStart, false, false},
                               {4, 2, false, Kind::kFragmentMiddle, false, false},
                               {5, 2, false, Kind::kFragmentMiddle, false, false},
                               {9, 2, true, Kind::kFragmentEnd, false, false}};
    const uint64_t keyFrameTimes[] = {2000000, 2000000, 1999800, 1999600, 1999400};
    const Packet after = {10, 3, true, Kind::kFirstSlice, false, false};
    for (uint64_t stamped : {uint64_t{2000000}, uint64_t{1999800}, uint64_t{1999400}}) {
        qjwebrtc::RtpUnitLoss loss;
        auto feed = [&loss](const Packet& p, uint64_t time) {
            const std::vector<uint8_t> bytes = Bytes(p);
            return loss.Packet(bytes.data(), bytes.size(), time);
        };
        EXPECT_EQ(feed(before, 1000000), 0u);
        uint32_t missing = 0;
        for (size_t i = 0; i < std::size(keyFrame); ++i) missing += feed(keyFrame[i], keyFrameTimes[i]);
        EXPECT_EQ(missing, 3u);
        EXPECT_EQ(feed(after, 3000000), 0u);
        EXPECT_FALSE(loss.TakeDamaged(1000000)) << "the picture before";
        EXPECT_TRUE(loss.TakeDamaged(stamped)) << "key frame stamped " << stamped;
        EXPECT_FALSE(loss.TakeDamaged(stamped)) << "told twice";
        EXPECT_FALSE(loss.TakeDamaged(3000000)) << "the picture after";
    }
}

TEST(RtpUnitLoss, NotAnRtpPacketIsIgnored) {
    qjwebrtc::RtpUnitLoss loss;
    const uint8_t shortPacket[] = {0x80, 0x60, 0x00};
    const uint8_t rtcp[] = {0x40, 0xc8, 0x00, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0x67};
    EXPECT_EQ(loss.Packet(shortPacket, sizeof shortPacket, 1), 0u);
    EXPECT_EQ(loss.Packet(rtcp, sizeof rtcp, 1), 0u);
    EXPECT_FALSE(qjwebrtc::RtpUnitLoss::BeginsPicture(shortPacket, sizeof shortPacket));
    // An extension that claims more than the packet holds.
    const uint8_t badExtension[] = {0x90, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xbe, 0xde, 0xff, 0xff, 0x67};
    EXPECT_FALSE(qjwebrtc::RtpUnitLoss::BeginsPicture(badExtension, sizeof badExtension));
}

}  // namespace

// The frame-number check of the viewer's decoder: parameter sets and slice headers
// written bit by bit here (an encoder's view of the syntax, not the reader's code),
// then streams of pictures whose references did or did not all arrive.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "H264ReferenceChain.h"

namespace {

using Verdict = qjwebrtc::H264ReferenceChain::Verdict;

// Writes the bits of one NAL unit's payload, then frames it as Annex B with
// emulation-prevention bytes.
class NalWriter {
public:
    explicit NalWriter(uint8_t header) : header_(header) {}
    NalWriter& Bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
        return *this;
    }
    NalWriter& Ue(uint32_t value) {
        const uint64_t code = static_cast<uint64_t>(value) + 1;
        int length = 0;
        while ((code >> length) > 1) ++length;
        Bits(0, length);
        for (int i = length; i >= 0; --i) bits_.push_back((code >> i) & 1);
        return *this;
    }
    NalWriter& Se(int32_t value) { return Ue(value > 0 ? 2 * value - 1 : -2 * value); }
    std::string AnnexB() const {
        std::vector<uint8_t> bytes;
        std::vector<int> bits = bits_;
        bits.push_back(1);  // stop bit
        while (bits.size() % 8) bits.push_back(0);
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t byte = 0;
            for (int b = 0; b < 8; ++b) byte = static_cast<uint8_t>((byte << 1) | bits[i + b]);
            bytes.push_back(byte);
        }
        std::string out("\0\0\0\1", 4);
        out.push_back(static_cast<char>(header_));
        int zeros = 0;
        for (uint8_t byte : bytes) {
            if (zeros >= 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(static_cast<char>(byte));
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    uint8_t header_;
    std::vector<int> bits_;
};

struct SequenceOptions {
    uint32_t profile = 66;  // baseline
    uint32_t id = 0;
    uint32_t log2MaxFrameNum = 4;
    bool gapsAllowed = false;
    bool frameMbsOnly = true;
    uint32_t orderType = 2;
    bool scalingLists = false;  // high profile only
};

std::string Sps(const SequenceOptions& o) {
    NalWriter w(0x67);
    w.Bits(o.profile, 8).Bits(0xc0, 8).Bits(31, 8).Ue(o.id);
    if (o.profile == 100) {
        w.Ue(1).Ue(0).Ue(0).Bits(0, 1);  // 4:2:0, 8 bits, no bypass
        w.Bits(o.scalingLists ? 1 : 0, 1);
        if (o.scalingLists) {
            for (int i = 0; i < 8; ++i) {
                w.Bits(1, 1);  // list present: some deltas, then a zero next value ends it
                const int size = i < 6 ? 16 : 64;
                w.Se(5).Se(-3).Se(7);
                (void)size;
                w.Se(-17);  // 8+5-3+7-17 = 0: the rest repeats the last value
            }
        }
    }
    w.Ue(o.log2MaxFrameNum - 4).Ue(o.orderType);
    if (o.orderType == 0) w.Ue(2);
    if (o.orderType == 1) w.Bits(0, 1).Se(-2).Se(1).Ue(2).Se(4).Se(-4);
    w.Ue(1).Bits(o.gapsAllowed ? 1 : 0, 1).Ue(39).Ue(29).Bits(o.frameMbsOnly ? 1 : 0, 1);
    if (!o.frameMbsOnly) w.Bits(0, 1);
    w.Bits(1, 1).Bits(0, 1).Bits(0, 1);  // direct 8x8, no cropping, no VUI
    return w.AnnexB();
}

std::string Pps(uint32_t id, uint32_t sps) { return NalWriter(0x68).Ue(id).Ue(sps).Bits(0, 2).AnnexB(); }

// The first slice of a picture: IDR or not, reference or not, its frame number.
std::string Slice(bool idr, bool reference, uint32_t frameNum, int log2MaxFrameNum = 4, uint32_t pps = 0,
                  bool field = false) {
    const uint8_t header = static_cast<uint8_t>((reference ? 0x60 : 0) | (idr ? 5 : 1));
    NalWriter w(header);
    w.Ue(0).Ue(idr ? 7 : 5).Ue(pps);
    w.Bits(frameNum, log2MaxFrameNum);
    if (field) w.Bits(1, 1).Bits(0, 1);
    w.Ue(0).Bits(0xaa, 8);  // the rest of a header and some data
    return w.AnnexB();
}

std::vector<Verdict> Verdicts(qjwebrtc::H264ReferenceChain& chain, const std::vector<std::string>& units) {
    std::vector<Verdict> out;
    for (const std::string& unit : units)
        out.push_back(chain.Check(reinterpret_cast<const uint8_t*>(unit.data()), unit.size()));
    return out;
}

std::string KeyFrame(const SequenceOptions& o = {}) { return Sps(o) + Pps(0, o.id) + Slice(true, true, 0, o.log2MaxFrameNum); }

constexpr Verdict K = Verdict::kKeyFrame;
constexpr Verdict C = Verdict::kComplete;
constexpr Verdict B = Verdict::kBroken;

struct ChainCase {
    const char* name;
    SequenceOptions sequence;
    // Pictures after the key frame: reference or not, frame number.
    std::vector<std::pair<bool, uint32_t>> pictures;
    std::vector<Verdict> expected;  // for the key frame and each picture
};

class ChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainTest, JudgesEachPicture) {
    const ChainCase& c = GetParam();
    std::vector<std::string> units{KeyFrame(c.sequence)};
    for (auto [reference, frameNum] : c.pictures)
        units.push_back(Slice(false, reference, frameNum, static_cast<int>(c.sequence.log2MaxFrameNum)));
    qjwebrtc::H264ReferenceChain chain;
    EXPECT_EQ(Verdicts(chain, units), c.expected);
}

SequenceOptions Gaps() {
    SequenceOptions o;
    o.gapsAllowed = true;
    return o;
}
SequenceOptions HighWithLists() {
    SequenceOptions o;
    o.profile = 100;
    o.scalingLists = true;
    o.log2MaxFrameNum = 9;
    o.orderType = 0;
    return o;
}
SequenceOptions OrderType1() {
    SequenceOptions o;
    o.orderType = 1;
    o.id = 3;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ChainTest,
    ::testing::Values(
        ChainCase{"InOrder", {}, {{true, 1}, {true, 2}, {true, 3}}, {K, C, C, C}},
        // The numbers wrap at 2^log2MaxFrameNum (16 here).
        ChainCase{"Wraps", {}, {{true, 1}, {true, 2}, {true, 3}, {true, 4}, {true, 5}, {true, 6}, {true, 7}, {true, 8},
                               {true, 9}, {true, 10}, {true, 11}, {true, 12}, {true, 13}, {true, 14}, {true, 15}, {true, 0}, {true, 1}},
                  {K, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C}},
        // Picture 2 never came: 3 refers to it. Nothing after counts until a key frame.
        ChainCase{"ReferenceLost", {}, {{true, 1}, {true, 3}, {true, 4}}, {K, C, B, B}},
        // A non-reference picture's number is the last reference's plus one and is not
        // referred to: losing one leaves the chain whole.
        ChainCase{"NonReferenceLost", {}, {{true, 1}, {false, 2}, {true, 2}, {true, 3}}, {K, C, C, C, C}},
        ChainCase{"TwoNonReferenceInARow", {}, {{false, 1}, {false, 1}, {true, 1}}, {K, C, C, C}},
        ChainCase{"NonReferenceAfterALostReference", {}, {{true, 1}, {false, 3}}, {K, C, B}},
        // A picture repeated (a stale copy) is no reference the next one could follow.
        ChainCase{"ReferenceRepeated", {}, {{true, 1}, {true, 1}}, {K, C, B}},
        // Gaps allowed by the stream: nothing can be told from the numbers.
        ChainCase{"GapsAllowed", Gaps(), {{true, 1}, {true, 5}}, {K, C, C}},
        // Parameter sets with everything a reader must step over: scaling lists (with
        // emulation-prevention bytes in them), a longer frame number, order types 0 and 1.
        ChainCase{"HighProfileScalingLists", HighWithLists(), {{true, 1}, {true, 2}, {true, 4}}, {K, C, C, B}},
        ChainCase{"OrderType1", OrderType1(), {{true, 1}, {true, 3}}, {K, C, B}}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

TEST(ChainStart, NothingCountsBeforeTheFirstKeyFrameNorAfterALossUntilTheNext) {
    qjwebrtc::H264ReferenceChain chain;
    const std::string sets = Sps({}) + Pps(0, 0);
    // Joined in the middle: parameter sets came, but no key frame yet.
    EXPECT_EQ(Verdicts(chain, {sets + Slice(false, true, 7), Slice(false, true, 8), KeyFrame(), Slice(false, true, 1)}),
              (std::vector<Verdict>{B, B, K, C}));
    chain.Reset();
    EXPECT_EQ(Verdicts(chain, {Slice(false, true, 2), Slice(true, true, 0), Slice(false, true, 1)}),
              (std::vector<Verdict>{B, K, C}));
}

TEST(ChainUnits, UnitsWithoutASliceOrWithUnknownSetsLeaveTheJudgementToTheDecoder) {
    qjwebrtc::H264ReferenceChain chain;
    const std::string sei = NalWriter(0x06).Bits(5, 8).Bits(1, 8).Bits(0, 8).AnnexB();
    // A unit of parameter sets or SEI alone is no picture.
    EXPECT_EQ(Verdicts(chain, {Sps({}) + Pps(0, 0), sei}), (std::vector<Verdict>{C, C}));
    EXPECT_EQ(Verdicts(chain, {KeyFrame(), Slice(false, true, 1)}), (std::vector<Verdict>{K, C}));
    // A slice of a picture parameter set never seen: its numbers cannot be read.
    EXPECT_EQ(Verdicts(chain, {Slice(false, true, 9, 4, /*pps=*/5)}), (std::vector<Verdict>{C}));
    // Field pictures: both fields carry one number, which is not judged.
    SequenceOptions interlaced;
    interlaced.frameMbsOnly = false;
    qjwebrtc::H264ReferenceChain fields;
    EXPECT_EQ(Verdicts(fields, {KeyFrame(interlaced), Slice(false, true, 1, 4, 0, true), Slice(false, true, 1, 4, 0, true)}),
              (std::vector<Verdict>{K, C, C}));
}

TEST(ChainUnits, OnlyTheFirstSliceOfAUnitCountsAndIdrSlicesAreFound) {
    const std::string unit = Slice(false, true, 1) + Slice(false, true, 1) + Slice(false, true, 1);
    qjwebrtc::H264ReferenceChain chain;
    EXPECT_EQ(Verdicts(chain, {KeyFrame(), unit, unit}), (std::vector<Verdict>{K, C, B}));
    const std::string key = KeyFrame();
    EXPECT_TRUE(qjwebrtc::H264ReferenceChain::HasIdrSlice(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
    EXPECT_FALSE(qjwebrtc::H264ReferenceChain::HasIdrSlice(reinterpret_cast<const uint8_t*>(unit.data()), unit.size()));
    // Three-byte start codes count as well.
    const std::string shortCode = key.substr(1);
    EXPECT_TRUE(
        qjwebrtc::H264ReferenceChain::HasIdrSlice(reinterpret_cast<const uint8_t*>(shortCode.data()), shortCode.size()));
}

TEST(ChainUnits, CutOrMalformedHeadersAreNoCrashAndNoPicture) {
    const std::string key = KeyFrame();
    qjwebrtc::H264ReferenceChain chain;
    // Every prefix of a key frame, then of a following picture.
    for (size_t n = 0; n <= key.size(); ++n) chain.Check(reinterpret_cast<const uint8_t*>(key.data()), n);
    ASSERT_EQ(Verdicts(chain, {key}), (std::vector<Verdict>{K}));
    const std::string next = Slice(false, true, 1);
    for (size_t n = 0; n < 7; ++n) chain.Check(reinterpret_cast<const uint8_t*>(next.data()), n);
    // A sequence set whose numbers are out of range is not taken.
    const std::string bad = NalWriter(0x67).Bits(66, 8).Bits(0, 16).Ue(40).AnnexB();
    const std::string huge = NalWriter(0x67).Bits(66, 8).Bits(0, 16).Ue(0).Ue(20).AnnexB();
    const std::string zeros(64, '\0');
    EXPECT_EQ(Verdicts(chain, {bad, huge, zeros, std::string("\0\0\1", 3)}), (std::vector<Verdict>{C, C, C, C}));
}

}  // namespace

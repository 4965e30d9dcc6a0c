// RetransmissionBudget: what a viewer may have sent again is a share of its own stream,
// whatever it asks for; a burst of losses is mended at once up to the burst room, and a
// still screen's rare losses are still mended.
#include <gtest/gtest.h>

#include <cstdint>

#include "RetransmissionBudget.h"

namespace {

constexpr int64_t kMs = 1000 * 1000;
constexpr size_t kPacket = 1200;

struct BudgetCase {
    const char* name;
    uint64_t streamBytesPerSecond;
    uint64_t askedBytesPerSecond;
    int seconds;
    // Granted bytes over the run, as a share of what the stream sent, and absolute slack.
    double minShare;
    double maxShare;
};

class RetransmissionBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

// The stream sends a packet whenever its rate allows, the viewer asks for one whenever
// its rate allows, each millisecond.
TEST_P(RetransmissionBudgetTest, GrantsAShareOfTheStreamWhateverIsAsked) {
    const BudgetCase& c = GetParam();
    RetransmissionBudget budget;
    double streamDue = 0, askDue = 0;
    uint64_t sent = 0, granted = 0;
    const int64_t start = 5000 * kMs;
    for (int64_t t = 0; t < c.seconds * 1000; ++t) {
        const int64_t now = start + t * kMs;
        streamDue += c.streamBytesPerSecond / 1000.0;
        while (streamDue >= kPacket) {
            budget.OnStreamSent(now, kPacket);
            sent += kPacket;
            streamDue -= kPacket;
        }
        askDue += c.askedBytesPerSecond / 1000.0;
        while (askDue >= kPacket) {
            if (budget.TrySpend(now, kPacket)) granted += kPacket;
            askDue -= kPacket;
        }
    }
    ASSERT_GT(sent, 0u);
    const double share = static_cast<double>(granted) / static_cast<double>(sent);
    EXPECT_GE(share, c.minShare) << granted << " of " << sent << " bytes";
    EXPECT_LE(share, c.maxShare) << granted << " of " << sent << " bytes";
}

const BudgetCase kBudgetCases[] = {
    // A flood asks for ten times the stream: a fifth of the stream goes out again, plus
    // the one burst's room (a second of the stream) over ten seconds.
    {"FloodOfABusyStream", 156250, 1562500, 10, 0.185, 0.2 + 156250.0 / 1562500},
    // Real loss of a few per cent is mended whole; so is a tenth lost at random, with
    // the tenth of those resends lost again.
    {"ThreePerCentLoss", 156250, 4700, 10, 0.029, 0.031},
    {"TenPerCentLoss", 156250, 17200, 10, 0.108, 0.111},
    // A still screen: a few kB a second; one packet a second lost is still mended.
    {"StillScreen", 3000, 1200, 10, 0.39, 0.41},
};

INSTANTIATE_TEST_SUITE_P(Streams, RetransmissionBudgetTest, ::testing::ValuesIn(kBudgetCases),
                         [](const ::testing::TestParamInfo<BudgetCase>& info) { return info.param.name; });

TEST(RetransmissionBudgetBurstTest, ABurstOfLossesIsMendedUpToTheBurstRoomThenAtTheShare) {
    RetransmissionBudget budget;
    int64_t now = 1000 * kMs;
    const int64_t packetGap = kMs * 1000 * kPacket / 156250;  // a 1.25 Mbit/s stream
    // Six seconds of stream without loss: the burst room has filled.
    for (int i = 0; i < 780; ++i, now += packetGap) budget.OnStreamSent(now, kPacket);
    // 170 packets lost at once (a blip of more than a second): the burst room (about a
    // second of the stream, ~130 packets) goes out now.
    int granted = 0;
    for (int i = 0; i < 170; ++i) granted += budget.TrySpend(now, kPacket);
    EXPECT_GE(granted, 112);
    EXPECT_LE(granted, 134);
    // Then, as the stream goes on, at its share: a fifth of 156 kB a second, ~26 packets.
    granted = 0;
    for (int i = 0; i < 130; ++i, now += packetGap) {
        budget.OnStreamSent(now, kPacket);
        granted += budget.TrySpend(now, kPacket);
    }
    EXPECT_GE(granted, 22);
    EXPECT_LE(granted, 30);
}

TEST(RetransmissionBudgetBurstTest, TheStreamRateIsTheLastSecondsOnly) {
    RetransmissionBudget budget;
    int64_t now = 1000 * kMs;
    for (int i = 0; i < 100; ++i, now += 10 * kMs) budget.OnStreamSent(now, kPacket);
    EXPECT_NEAR(static_cast<double>(budget.StreamBytesPerSecond(now)), 100.0 * kPacket, 10.0 * kPacket);
    EXPECT_EQ(budget.StreamBytesPerSecond(now + 1100 * kMs), 0u);
}

}  // namespace

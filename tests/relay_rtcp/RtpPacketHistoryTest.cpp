// RtpPacketHistory: packets are found by sequence number across the wrap while they are
// recent; replaced, too old, never stored or stored before a jump are not.
#include <gtest/gtest.h>

#include <vector>

#include "RtpPacketHistory.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Packet(uint16_t seq, size_t size = 40) {
    Bytes p(size, uint8_t(seq * 7));
    p[0] = uint8_t(seq >> 8);
    p[1] = uint8_t(seq);
    return p;
}

void Store(RtpPacketHistory& history, uint16_t seq, size_t size = 40) {
    Bytes p = Packet(seq, size);
    ASSERT_TRUE(history.Store(seq, p.data(), p.size()));
}

bool Holds(const RtpPacketHistory& history, uint16_t seq, size_t size = 40) {
    size_t found = 0;
    const uint8_t* data = history.Find(seq, &found);
    if (data == nullptr) return false;
    EXPECT_EQ(Bytes(data, data + found), Packet(seq, size)) << seq;
    return true;
}

TEST(RtpPacketHistoryTest, FindsRecentPacketsAcrossTheWrap) {
    RtpPacketHistory history(16, 100);
    for (uint32_t i = 65530; i < 65536 + 6; ++i) Store(history, uint16_t(i));
    for (uint32_t i = 65530; i < 65536 + 6; ++i) EXPECT_TRUE(Holds(history, uint16_t(i))) << i;
    EXPECT_FALSE(Holds(history, 6));      // not sent yet
    EXPECT_FALSE(Holds(history, 65529));  // never stored
}

TEST(RtpPacketHistoryTest, ForgetsWhatWasOverwrittenOrFellOutOfTheWindow) {
    RtpPacketHistory history(16, 100);
    for (uint16_t i = 0; i < 40; ++i) Store(history, i);
    for (uint16_t i = 0; i < 24; ++i) EXPECT_FALSE(Holds(history, i)) << i;
    for (uint16_t i = 24; i < 40; ++i) EXPECT_TRUE(Holds(history, i)) << i;

    // A gap in what was stored: the slots it skipped still hold packets that are now
    // older than the window.
    Store(history, 45);
    for (uint16_t i = 24; i < 30; ++i) EXPECT_FALSE(Holds(history, i)) << i;
    for (uint16_t i = 30; i < 40; ++i) EXPECT_TRUE(Holds(history, i)) << i;
    for (uint16_t i = 40; i < 45; ++i) EXPECT_FALSE(Holds(history, i)) << i;
    EXPECT_TRUE(Holds(history, 45));
}

TEST(RtpPacketHistoryTest, TakesLatePacketsAndForgetsAllOnAJump) {
    RtpPacketHistory history(16, 100);
    Store(history, 100);
    Store(history, 102);
    Store(history, 101);  // late, still inside the window
    EXPECT_TRUE(Holds(history, 101));
    EXPECT_TRUE(Holds(history, 102));

    // A jump of more than the window (a new source) forgets everything, even the
    // packet whose number comes round again later.
    Store(history, 40000);
    EXPECT_FALSE(Holds(history, 100));
    Store(history, 99);
    EXPECT_FALSE(Holds(history, 100));
    EXPECT_TRUE(Holds(history, 99));
}

TEST(RtpPacketHistoryTest, RemembersWhenAPacketWentOutAgainUntilItsSlotIsReused) {
    constexpr int64_t kMs = 1000 * 1000;
    RtpPacketHistory history(16, 100);
    Store(history, 5);
    EXPECT_FALSE(history.ResentWithin(5, 0, 100 * kMs));
    history.MarkResent(5, 1000 * kMs);
    EXPECT_TRUE(history.ResentWithin(5, 1050 * kMs, 100 * kMs));
    EXPECT_FALSE(history.ResentWithin(5, 1100 * kMs, 100 * kMs));
    // The slot taken by a newer packet: nothing of the old one's resends counts for it.
    Store(history, 21);
    EXPECT_FALSE(history.ResentWithin(21, 1050 * kMs, 100 * kMs));
    EXPECT_FALSE(history.ResentWithin(5, 1050 * kMs, 100 * kMs));
    history.MarkResent(6, 1000 * kMs);  // never stored: nothing to mark
    EXPECT_FALSE(history.ResentWithin(6, 1050 * kMs, 100 * kMs));
}

TEST(RtpPacketHistoryTest, BoundsSizesAndSlotCounts) {
    RtpPacketHistory history(1000, 64);
    EXPECT_EQ(history.Slots(), 1024u);
    EXPECT_EQ(RtpPacketHistory(100000, 10).Slots(), 32768u);
    Bytes big = Packet(1, 65);
    EXPECT_FALSE(history.Store(1, big.data(), big.size()));
    EXPECT_FALSE(history.Store(1, big.data(), 0));
    EXPECT_EQ(history.Find(1, nullptr), nullptr);
    Store(history, 2, 64);
    EXPECT_TRUE(Holds(history, 2, 64));
    // A shorter packet in a reused slot reports its own size.
    Store(history, 1026, 10);
    EXPECT_TRUE(Holds(history, 1026, 10));
    history.Clear();
    EXPECT_FALSE(Holds(history, 1026, 10));
}

}  // namespace

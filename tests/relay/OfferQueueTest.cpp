// OfferQueue: one place per member however many offers it sends, the newest offer kept,
// first come first served among members, and a member's session made anew at most once
// per gap.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "OfferQueue.h"

namespace {

constexpr int64_t kMs = 1000 * 1000;
constexpr int64_t kGap = 1000 * kMs;

std::vector<std::pair<uint32_t, std::string>> TakeAll(OfferQueue& queue, int64_t now) {
    std::vector<std::pair<uint32_t, std::string>> taken;
    uint32_t id;
    std::string sdp;
    while (queue.Take(now, &id, &sdp)) taken.emplace_back(id, sdp);
    return taken;
}

TEST(OfferQueueTest, AFloodingMemberHoldsOnePlaceWithItsNewestOffer) {
    OfferQueue queue(8, kGap);
    EXPECT_EQ(queue.Add(1, "a1"), OfferQueue::Added::kQueued);
    EXPECT_EQ(queue.Add(2, "b1"), OfferQueue::Added::kQueued);
    for (int i = 2; i <= 1000; ++i) EXPECT_EQ(queue.Add(1, "a" + std::to_string(i)), OfferQueue::Added::kReplaced);
    EXPECT_EQ(queue.Add(3, "c1"), OfferQueue::Added::kQueued);
    EXPECT_EQ(queue.Size(), 3u);
    const std::vector<std::pair<uint32_t, std::string>> expected = {{1, "a1000"}, {2, "b1"}, {3, "c1"}};
    EXPECT_EQ(TakeAll(queue, 0), expected);
}

TEST(OfferQueueTest, AMemberServedJustNowWaitsWhileOthersGoFirst) {
    OfferQueue queue(8, kGap);
    queue.Add(1, "a1");
    EXPECT_EQ(TakeAll(queue, 0).size(), 1u);
    queue.Add(1, "a2");
    queue.Add(2, "b1");
    queue.Add(1, "a3");
    const std::vector<std::pair<uint32_t, std::string>> first = {{2, "b1"}};
    EXPECT_EQ(TakeAll(queue, 100 * kMs), first);
    EXPECT_EQ(queue.NextDueNs(100 * kMs), 900 * kMs);
    EXPECT_TRUE(TakeAll(queue, 999 * kMs).empty());
    const std::vector<std::pair<uint32_t, std::string>> later = {{1, "a3"}};
    EXPECT_EQ(TakeAll(queue, 1000 * kMs), later);
    EXPECT_EQ(queue.NextDueNs(1000 * kMs), -1);
}

TEST(OfferQueueTest, AMemberThatLeftLosesItsWaitingOfferAndItsGap) {
    OfferQueue queue(8, kGap);
    queue.Add(1, "a1");
    TakeAll(queue, 0);
    queue.Add(1, "a2");
    queue.Remove(1);
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.NextDueNs(0), -1);
    // Should the id come back it is not held to its old gap.
    queue.Add(1, "a3");
    EXPECT_EQ(TakeAll(queue, 10 * kMs).size(), 1u);
}

TEST(OfferQueueTest, MembersBeyondTheLimitAreRefusedButWaitingOnesStillUpdate) {
    OfferQueue queue(2, kGap);
    queue.Add(1, "a1");
    queue.Add(2, "b1");
    EXPECT_EQ(queue.Add(3, "c1"), OfferQueue::Added::kFull);
    EXPECT_EQ(queue.Add(2, "b2"), OfferQueue::Added::kReplaced);
    const std::vector<std::pair<uint32_t, std::string>> expected = {{1, "a1"}, {2, "b2"}};
    EXPECT_EQ(TakeAll(queue, 0), expected);
}

}  // namespace

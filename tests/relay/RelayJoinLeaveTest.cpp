// Viewers that join and leave again and again must not make the relay grow: every
// session it drops is freed (threads ended, memory returned).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "InProcessViewer.h"
#include "PeerConnectionFactory.h"
#include "RelayUnderTest.h"
#include "SanitizerRuntime.h"
#include "TestPublisher.h"
#include "WaitUntil.h"

using namespace relaytest;

namespace {

constexpr int kJoins = 100;
constexpr int kAtOnce = 10;

class RelayJoinLeaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Vanished viewers are noticed after 3 s of silence instead of 12 s (they
        // report every second while alive).
        setenv("QJ_RELAY_SILENCE_MS", "3000", 1);
        // Its resident size is what the test checks.
        qjtest::ChildrenFreeAtOnce freeAtOnce;
        ASSERT_TRUE(relay_.Start());
        factory_.reset(qjwebrtc::PeerConnectionFactory::Create(nullptr));
        ASSERT_TRUE(factory_);
    }

    // kAtOnce viewers join, connect, and vanish; then the relay must have removed them.
    void Round(uint32_t firstId) {
        std::vector<std::unique_ptr<InProcessViewer>> viewers;
        for (int i = 0; i < kAtOnce; ++i) {
            viewers.push_back(std::make_unique<InProcessViewer>(factory_.get()));
            ASSERT_TRUE(viewers.back()->Offer());
        }
        for (int i = 0; i < kAtOnce; ++i) {
            std::string offer, answer;
            ASSERT_TRUE(viewers[i]->WaitOffer(&offer, 10000));
            ASSERT_TRUE(relay_.Channel().Exchange(firstId + i, offer, &answer, 10000));
            ASSERT_FALSE(answer.empty());
            viewers[i]->Answer(answer);
        }
        for (auto& viewer : viewers) ASSERT_TRUE(viewer->WaitState(2, 10000)) << "a viewer did not connect";
        for (auto& viewer : viewers) ASSERT_TRUE(viewer->WaitMatched(1, 10000)) << "a viewer saw no picture";
        viewers.clear();
        joined_ += kAtOnce;
        // Every round has the relay hold the same number of sessions at most, so that
        // what it keeps afterwards compares round to round.
        ASSERT_TRUE(WaitAllRemoved(30000)) << "removed " << relay_.CountLines("removed") << " of " << joined_;
    }

    bool WaitAllRemoved(int timeoutMs) {
        return relay_.WaitLines("removed", static_cast<size_t>(joined_), timeoutMs);
    }

    RelayUnderTest relay_;
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory_;
    int joined_ = 0;
};

TEST_F(RelayJoinLeaveTest, HundredJoinsAndLeavesLeaveMemoryAndThreadsFlat) {
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(TestPublisher::Options()));

    // The first round warms up what stays (GStreamer's registry, pools, the publisher).
    ASSERT_NO_FATAL_FAILURE(Round(1000));
    long rssBefore = relay_.Status("VmRSS");
    long threadsBefore = relay_.Status("Threads");

    for (int round = 1; round < kJoins / kAtOnce; ++round) {
        ASSERT_NO_FATAL_FAILURE(Round(1000 + static_cast<uint32_t>(round * kAtOnce)));
    }
    long rssAfter = relay_.Status("VmRSS");
    // Threads of ended sessions may idle in GStreamer's and GLib's pools for a while
    // before they end; give them that while.
    long threadsAfter = relay_.Status("Threads");
    qjtest::WaitUntil(
        [&] {
            threadsAfter = relay_.Status("Threads");
            return threadsAfter <= threadsBefore + 8;
        },
        20000, 100);
    printf("relay after %d joins and leaves: RSS %ld kB -> %ld kB, threads %ld -> %ld\n", joined_, rssBefore,
           rssAfter, threadsBefore, threadsAfter);
    // Generous: a viewer session costs ~1 MB and ~8 threads, so 90 leaked ones would
    // show far above these bounds.
    if (qjtest::kResidentSizeTellsLeaks) {
        EXPECT_LT(rssAfter - rssBefore, 30 * 1024);
    }
    EXPECT_LE(threadsAfter, threadsBefore + 8);
}

}  // namespace

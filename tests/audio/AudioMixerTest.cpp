// Mixing sources into blocks, with windows the test hands in.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "AudioTestSupport.h"
#include "Pacer.h"
#include "WaitUntil.h"

namespace {

using namespace audiotest;

class AudioMixerTest : public ::testing::Test {
protected:
    void SetUp() override { g_now = kT0; }
};

TEST_F(AudioMixerTest, WithoutSourcesEveryBlockIsSilentAndStampedWithItsWindow) {
    Collector out;
    AudioMixer mixer(&out, false);
    for (int i = 0; i < 5; ++i) Tick(mixer, i);
    std::vector<Block> blocks = out.Take();
    ASSERT_EQ(5u, blocks.size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(WindowStart(i), blocks[i].timestamp);
        for (float s : blocks[i].left) ASSERT_EQ(0.0f, s);
    }
}

// Samples stamped 50 ms before the window add three blocks of delay: that tick and the
// next two deliver nothing, then each tick delivers the window of three ticks before.
TEST_F(AudioMixerTest, EarlySourceAddsWholeBlocksOfDelay) {
    TestSource source;
    Collector out;
    AudioMixer mixer(&out, false);
    mixer.AddSource(&source);
    source.Push(WindowStart(0) - 50 * kMs, 48000, 0.5f);
    for (int tick = 0; tick < 3; ++tick) {
        Tick(mixer, tick);
        EXPECT_TRUE(out.Take().empty()) << "tick " << tick;
    }
    EXPECT_EQ(3, mixer.TotalBufferingTicks());
    for (int tick = 3; tick < 8; ++tick) Tick(mixer, tick);
    std::vector<Block> blocks = out.Take();
    ASSERT_EQ(5u, blocks.size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(WindowStart(i), blocks[i].timestamp);
        for (float s : blocks[i].left) ASSERT_FLOAT_EQ(0.5f, s) << "block " << i;
    }
}

// The delay a late packet added is given back a block at a time once the source has
// stayed ahead for a while (one block of sound is skipped each time); a source that
// keeps only just up keeps it. Before, one late packet on a busy machine held every later
// block back for good, and each one more put the sound further behind the picture.
TEST_F(AudioMixerTest, DelayShrinksOnceTheSourceStaysAhead) {
    TestSource ahead;
    Collector out;
    AudioMixer mixer(&out, false);
    mixer.AddSource(&ahead);
    // Twenty seconds of sound at once, stamped 50 ms before the first window: three
    // blocks of delay, and the source ahead of every block after.
    ahead.Push(WindowStart(0) - 50 * kMs, 960000, 0.5f);
    Tick(mixer, 0);
    ASSERT_EQ(3, mixer.TotalBufferingTicks());
    int tick = 1;
    for (; tick < AudioMixer::kShrinkAfterTicks; ++tick) Tick(mixer, tick);
    EXPECT_EQ(3, mixer.TotalBufferingTicks()) << "not before the source stayed ahead a while";
    for (; tick < 3 * AudioMixer::kShrinkAfterTicks + 10; ++tick) Tick(mixer, tick);
    EXPECT_EQ(0, mixer.TotalBufferingTicks());
    std::vector<Block> blocks = out.Take();
    ASSERT_FALSE(blocks.empty());
    int skipped = 0;
    for (size_t i = 1; i < blocks.size(); ++i) {
        // Steps of one block, or two where a block was skipped (1 ns of rounding either way).
        const int64_t step = static_cast<int64_t>(blocks[i].timestamp - blocks[i - 1].timestamp);
        const bool one = std::abs(step - static_cast<int64_t>(FramesToNs(1024))) <= 1;
        const bool two = std::abs(step - static_cast<int64_t>(FramesToNs(2048))) <= 1;
        ASSERT_TRUE(one || two) << "block " << i << " step " << step;
        if (two) ++skipped;
        for (float s : blocks[i].left) ASSERT_FLOAT_EQ(0.5f, s) << "block " << i;
    }
    EXPECT_EQ(3, skipped);
    // A source that keeps only a block ahead of the block being mixed keeps its delay.
    TestSource justInTime;
    Collector keptOut;
    AudioMixer kept(&keptOut, false);
    kept.AddSource(&justInTime);
    justInTime.Push(WindowStart(0) - 50 * kMs, static_cast<int>(NsToFrames(50 * kMs - FramesToNs(1024))), 0.5f);
    Tick(kept, 0);
    ASSERT_EQ(3, kept.TotalBufferingTicks());
    justInTime.Push(WindowStart(0) - FramesToNs(1024), 1024, 0.5f);
    Tick(kept, 1);
    for (int t = 2; t < 2 * AudioMixer::kShrinkAfterTicks; ++t) {
        justInTime.Push(WindowStart(t - 2), 1024, 0.5f);
        Tick(kept, t);
    }
    EXPECT_EQ(3, kept.TotalBufferingTicks());
}

TEST_F(AudioMixerTest, DelayNeverExceeds45Blocks) {
    TestSource late;
    Collector out;
    AudioMixer mixer(&out, false);
    mixer.AddSource(&late);
    late.Push(WindowStart(0) - 1500 * kMs, 4800, 0.5f);
    Tick(mixer, 0);
    EXPECT_EQ(45, mixer.TotalBufferingTicks());
    for (int tick = 1; tick < 60; ++tick) {
        late.Push(WindowStart(tick) - 1900 * kMs, 480, 0.5f);
        Tick(mixer, tick);
        ASSERT_EQ(45, mixer.TotalBufferingTicks()) << "tick " << tick;
    }
    EXPECT_FALSE(out.Take().empty()) << "blocks resume after the maximum delay";
}

struct ClampCase {
    float a, b, expected;
};

class AudioMixerClamp : public ::testing::TestWithParam<ClampCase> {
protected:
    void SetUp() override { g_now = kT0; }
};

TEST_P(AudioMixerClamp, SumsAreClampedToPlusMinusOne) {
    const ClampCase c = GetParam();
    TestSource first, second;
    Collector out;
    AudioMixer mixer(&out, false);
    mixer.AddSource(&first);
    mixer.AddSource(&second);
    first.Push(WindowStart(0), 2048, c.a);
    second.Push(WindowStart(0), 2048, c.b);
    Tick(mixer, 0);
    std::vector<Block> blocks = out.Take();
    ASSERT_EQ(1u, blocks.size());
    for (int i = 0; i < 1024; ++i) {
        ASSERT_FLOAT_EQ(c.expected, blocks[0].left[i]);
        ASSERT_FLOAT_EQ(c.expected, blocks[0].right[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Sums, AudioMixerClamp,
                         ::testing::Values(ClampCase{0.8f, 0.8f, 1.0f}, ClampCase{-0.8f, -0.8f, -1.0f},
                                           ClampCase{0.25f, 0.5f, 0.75f}, ClampCase{0.9f, -0.4f, 0.5f},
                                           ClampCase{1.0f, 1.0f, 1.0f}));

// The mixer thread paces blocks on the monotonic clock; destroying it while a source is
// still being fed is safe and leaves the source alone. A source whose first samples are
// older than the mixer's first window holds the output back by whole blocks (up to 45,
// about a second) before the first one comes, so the test waits for blocks instead of
// counting them after a fixed time.
TEST(AudioMixerThread, DeliversBlocksInTimeAndStopsCleanlyWhileASourceCaptures) {
    auto source = std::make_unique<TestSource>();
    source->SetClock(AudioNowNs);
    Collector out;
    std::atomic<bool> feeding{true};
    std::atomic<int> pushes{0};
    std::thread feeder([&] {
        qjtest::Pacer pacer(std::chrono::milliseconds(10));
        while (feeding) {
            source->Push(AudioNowNs(), 480, 0.1f);
            ++pushes;
            pacer.Next();
        }
    });
    uint64_t runNs = 0;
    {
        const uint64_t started = AudioNowNs();
        AudioMixer mixer(&out, true);
        mixer.AddSource(source.get());
        qjtest::WaitUntil([&] { return out.Take().size() >= 12; }, 5000);
        runNs = AudioNowNs() - started;
    }
    // The source goes on being fed after the mixer is gone.
    const int pushedWithMixer = pushes.load();
    EXPECT_TRUE(qjtest::WaitUntil([&] { return pushes.load() >= pushedWithMixer + 5; }, 5000));
    feeding = false;
    feeder.join();
    std::vector<Block> blocks = out.Take();
    EXPECT_GE(blocks.size(), 12u);
    // A block is made only once its window has passed: never more than the time allows.
    EXPECT_LE(blocks.size(), runNs / 21333333 + 2) << "blocks in " << runNs / kMs << " ms";
    for (size_t i = 1; i < blocks.size(); ++i) {
        uint64_t step = blocks[i].timestamp - blocks[i - 1].timestamp;
        EXPECT_TRUE(step == 21333333 || step == 21333334) << "block times must follow the sample count: " << step;
    }
}

}  // namespace

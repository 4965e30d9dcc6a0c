// Filing captured packets on the audio time line, on a clock the test drives.
#include <gtest/gtest.h>

#include "AudioTestSupport.h"

namespace {

using namespace audiotest;

class AudioSourceTest : public ::testing::Test {
protected:
    void SetUp() override { g_now = kT0; }
};

// Packets 10 ms apart are appended; a packet 5 ms late still lands right behind the
// previous one (small jitter is smoothed away).
TEST_F(AudioSourceTest, JitterUnder70msIsAppendedBehind) {
    TestSource source;
    source.Push(kT0, 480, 0.1f);
    source.Push(kT0 + 10 * kMs, 480, 0.1f);
    source.Push(kT0 + 25 * kMs, 480, 0.1f);
    EXPECT_EQ(kT0, source.AudioTs());
    EXPECT_EQ(3u * 480 * 4, source.BufferedBytes());
}

// A packet 100 ms after the end of the previous one is filed at its stamp; the gap reads
// as silence when mixed.
TEST_F(AudioSourceTest, GapIsFilledWithSilence) {
    TestSource source;
    Collector out;
    AudioMixer mixer(&out, false);
    mixer.AddSource(&source);
    source.Push(kT0, 480, 0.5f);
    source.Push(kT0 + 110 * kMs, 2048, 0.25f);
    EXPECT_EQ(4u * (480 + 4800 + 2048), source.BufferedBytes());
    for (int i = 0; i < 6; ++i) Tick(mixer, i);
    std::vector<Block> blocks = out.Take();
    ASSERT_EQ(6u, blocks.size());
    for (int i = 0; i < 1024; ++i) ASSERT_FLOAT_EQ(i < 480 ? 0.5f : 0.0f, blocks[0].left[i]) << i;
    for (int b = 1; b < 5; ++b) {
        for (int i = 0; i < 1024; ++i) ASSERT_FLOAT_EQ(0.0f, blocks[b].right[i]) << b << ":" << i;
    }
    // 110 ms is frame 5280, i.e. 160 frames into block 5.
    for (int i = 0; i < 1024; ++i) ASSERT_FLOAT_EQ(i < 160 ? 0.0f : 0.25f, blocks[5].left[i]) << i;
}

TEST_F(AudioSourceTest, EarlierStampRestartsTheBuffer) {
    TestSource source;
    source.Push(kT0, 480, 0.1f);
    source.Push(kT0 + 10 * kMs, 480, 0.1f);
    source.Push(kT0 - 100 * kMs, 480, 0.2f);
    EXPECT_EQ(kT0 - 100 * kMs, source.AudioTs());
    EXPECT_EQ(480u * 4, source.BufferedBytes());
}

// A source whose backlog does not change over three checks while it is behind is
// declared stopped: emptied, and without a stamp until its next packet.
TEST_F(AudioSourceTest, StuckSourceIsEmptiedAfterThreeChecks) {
    TestSource source;
    Collector out;
    AudioMixer mixer(&out, false);
    mixer.AddSource(&source);
    source.Push(kT0, 2000, 0.1f);
    Tick(mixer, 0);
    EXPECT_EQ(976u * 4, source.BufferedBytes());
    Tick(mixer, 1);
    Tick(mixer, 2);
    EXPECT_EQ(976u * 4, source.BufferedBytes());
    Tick(mixer, 3);
    EXPECT_EQ(0u, source.BufferedBytes());
    EXPECT_EQ(0u, source.AudioTs());
}

// Stamps of another clock are moved onto the audio clock: the first packet lands at the
// clock's present, the next ones follow it.
TEST_F(AudioSourceTest, StampsFarFromTheClockAreMovedOntoIt) {
    TestSource source;
    const uint64_t foreign = kT0 + 3600ULL * 1000000000ULL;
    source.Push(foreign, 480, 0.1f);
    EXPECT_EQ(g_now, source.AudioTs());
    source.Push(foreign + 10 * kMs, 480, 0.1f);
    EXPECT_EQ(g_now, source.AudioTs());
    EXPECT_EQ(2u * 480 * 4, source.BufferedBytes());
}

// A packet that cannot be converted is skipped whole; the source stays usable.
TEST_F(AudioSourceTest, UnconvertiblePacketIsSkipped) {
    TestSource source;
    testing::internal::CaptureStderr();
    source.Push(kT0, 480, 0.1f, 99);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, source.BufferedBytes());
    EXPECT_EQ(0u, source.AudioTs());
    source.Push(kT0 + 10 * kMs, 480, 0.1f);
    EXPECT_EQ(480u * 4, source.BufferedBytes());
}

TEST_F(AudioSourceTest, PacketBeyondTheLimitIsDroppedWhole) {
    TestSource source;
    // 21 s of backlog that nobody reads, in packets that arrive on time.
    for (int i = 0; i < 100; ++i) {
        g_now = kT0 + FramesToNs(10240ULL * i);
        source.Push(g_now, 10240, 0.1f);
    }
    const size_t full = source.BufferedBytes();
    EXPECT_GT(full, AudioSource::kMaxBufferBytes - 480u * 4);
    EXPECT_LE(full, AudioSource::kMaxBufferBytes);
    g_now = kT0 + FramesToNs(1024000);
    source.Push(g_now, 480, 0.1f);
    EXPECT_EQ(full, source.BufferedBytes());
}

}  // namespace

// VideoPacer without a socket: a stream of pictures (packets with their timestamps,
// markers and numbers, as the viewer's mapper writes them) goes in tick by tick, and what
// it sends is kept. A link that takes everything gets a burst beyond a tick's budget over
// the next ticks, in order; a limited one gets its rate, less what sound used. What a
// viewer gets is whole pictures only: pictures left out go whole, up to a key frame, and
// a key frame once taken goes whole; what waits is dropped only from a picture that has
// not begun to leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VideoPacer.h"

namespace {

constexpr int64_t kMs = 1000ll * 1000;
constexpr int64_t kTickMs = 20;

struct Packet {
    uint16_t sequence;
    uint32_t timestamp;
    size_t size;
    bool marker;
};

class PacedStream {
public:
    explicit PacedStream(const VideoPacer::Limits& limits = VideoPacer::Limits())
        : pacer([this](const uint8_t* p, size_t n) {
              sent.push_back({static_cast<uint16_t>(p[2] << 8 | p[3]),
                              static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 |
                                  static_cast<uint32_t>(p[6]) << 8 | p[7],
                              n, (p[1] & 0x80) != 0});
              sentAt.push_back(now);
              order.push_back('v');
          },
          [this](const uint8_t*, size_t n) {
              resent.push_back(n);
              resentAt.push_back(now);
              order.push_back('r');
          }, limits) {
        pacer.OnTick(now);
    }

    // One picture of `packets` packets of `size` bytes; the numbers of the packets left
    // out are taken back as the viewer's mapper does (the next one goes on without a gap).
    // Returns whether it was taken.
    bool Picture(bool keyFrame, int packets, size_t size = 1200) {
        const uint32_t timestamp = nextTimestamp;
        nextTimestamp += 4500;
        bool taken = false;
        for (int i = 0; i < packets; ++i) {
            if (!pacer.Admit(timestamp, keyFrame, size, now)) continue;
            taken = true;
            std::vector<uint8_t> p(size, 0);
            p[0] = 0x80;
            p[1] = static_cast<uint8_t>(96 | (i == packets - 1 ? 0x80 : 0));
            p[2] = static_cast<uint8_t>(nextSequence >> 8);
            p[3] = static_cast<uint8_t>(nextSequence);
            ++nextSequence;
            for (int b = 0; b < 4; ++b) p[4 + b] = static_cast<uint8_t>(timestamp >> (24 - 8 * b));
            pacer.Add(p.data(), p.size(), now);
            pictures[timestamp] = packets;
        }
        return taken;
    }
    void Tick(int64_t ms = kTickMs) {
        now += ms * kMs;
        pacer.OnTick(now);
    }
    void DropToKeyFrame() {
        uint16_t lastKept = 0;
        if (pacer.DropToKeyFrame(&lastKept)) nextSequence = static_cast<uint16_t>(lastKept + 1);
    }
    // Every picture sent went whole and in order, its numbers without a gap (the one
    // leaving now aside).
    void ExpectWholePictures() const {
        std::map<uint32_t, int> count;
        for (size_t i = 0; i < sent.size(); ++i) {
            ++count[sent[i].timestamp];
            if (i > 0) {
                EXPECT_EQ(static_cast<uint16_t>(sent[i - 1].sequence + 1), sent[i].sequence) << "a gap at " << i;
            }
        }
        for (const auto& entry : count) {
            if (pacer.Backlog() == 0 || entry.first != sent.back().timestamp) {
                EXPECT_EQ(entry.second, pictures.at(entry.first)) << "picture " << entry.first;
            }
        }
    }
    size_t BytesSentBetween(int64_t fromNs, int64_t toNs) const {
        size_t bytes = 0;
        for (size_t i = 0; i < sent.size(); ++i)
            if (sentAt[i] >= fromNs && sentAt[i] < toNs) bytes += sent[i].size;
        return bytes;
    }

    std::vector<Packet> sent;
    std::vector<int64_t> sentAt;
    std::vector<size_t> resent;
    std::vector<int64_t> resentAt;
    std::string order;  // 'v' a picture's packet, 'r' a resend, as they left
    std::map<uint32_t, int> pictures;  // timestamp -> packets
    int64_t now = 1000 * 1000 * kMs;
    uint32_t nextTimestamp = 9000;
    uint16_t nextSequence = 65500;  // wraps within the tests
    VideoPacer pacer;
};

TEST(VideoPacerTest, ALinkThatTakesEverythingGetsABurstBeyondATicksBudgetOverTheNextTicks) {
    VideoPacer::Limits limits;
    PacedStream stream(limits);
    // Within the budget: at once.
    stream.Picture(false, 10);
    EXPECT_EQ(stream.sent.size(), 10u);
    // A key frame of 400 kB: a tick's budget at once, the rest in the next ticks.
    stream.Tick();
    const size_t before = stream.sent.size();
    stream.Picture(true, 340);
    const size_t atOnce = stream.sent.size() - before;
    EXPECT_GE(atOnce * 1200, limits.bytesPerTick - 1200);
    EXPECT_LE(atOnce * 1200, limits.bytesPerTick + 1200);
    for (int i = 0; i < 10; ++i) stream.Tick();
    EXPECT_EQ(stream.sent.size(), before + 340);
    EXPECT_EQ(stream.pacer.Backlog(), 0u);
    stream.ExpectWholePictures();
}

TEST(VideoPacerTest, ALimitedLinkGetsItsRateLessWhatSoundUsed) {
    struct Case {
        const char* name;
        uint64_t rate;        // bytes a second
        size_t soundPerTick;  // bytes of sound charged every tick
    };
    for (const Case& c : {Case{"62.5 kB/s", 62500, 0}, Case{"62.5 kB/s with sound", 62500, 200},
                          Case{"125 kB/s", 125000, 0}}) {
        PacedStream stream;
        stream.pacer.SetRate(c.rate);
        stream.Tick();
        // Far more than the link takes, all of it to go (a held group).
        stream.pacer.BeginGroup();
        stream.Picture(true, 100);
        for (int i = 0; i < 100; ++i) stream.Picture(false, 10);
        stream.pacer.EndGroup(stream.now);
        const int64_t start = stream.now;
        for (int t = 0; t < 6000 / kTickMs; ++t) {
            stream.pacer.Charge(c.soundPerTick);
            stream.Tick();
        }
        // Over the last 5 s: the rate less the sound, within about a packet.
        const double rate = stream.BytesSentBetween(start + 1000 * kMs, stream.now + 1) / 5.0;
        const double sound = c.soundPerTick * (1000.0 / kTickMs);
        EXPECT_LE(rate, c.rate - sound + 1200) << c.name;
        EXPECT_GE(rate, c.rate - sound - 1200) << c.name;
        stream.ExpectWholePictures();
    }
}

TEST(VideoPacerTest, PicturesAreLeftOutUpToAKeyFrameWhichGoesWhole) {
    PacedStream stream;
    stream.pacer.SetRate(62500);
    // Far more than the link takes: the queue passes half a second's worth, and pictures
    // are left out.
    int leftOut = 0;
    for (int i = 0; i < 20; ++i) {
        leftOut += stream.Picture(false, 20) ? 0 : 1;
        stream.Tick(50);
    }
    EXPECT_GT(leftOut, 0);
    EXPECT_TRUE(stream.pacer.Dropping());
    // Once the queue has room again, the next picture is still left out (it refers to one
    // left out); the key frame after it is taken, however large, and goes whole.
    while (stream.pacer.Backlog() > stream.pacer.BacklogLimit()) stream.Tick();
    EXPECT_FALSE(stream.Picture(false, 5));
    EXPECT_TRUE(stream.Picture(true, 120));
    EXPECT_FALSE(stream.pacer.Dropping());
    for (int i = 0; i < 200; ++i) stream.Tick();
    EXPECT_EQ(stream.pacer.Backlog(), 0u);
    stream.ExpectWholePictures();
}

TEST(VideoPacerTest, WhatWaitsIsDroppedFromAPictureNotBegunAndNeverAKeyFrameOnItsWay) {
    PacedStream stream;
    stream.pacer.SetRate(62500);
    stream.Picture(false, 10);
    stream.Picture(false, 10);
    stream.Picture(false, 10);
    stream.Tick();  // the first picture begins to leave
    ASSERT_GT(stream.sent.size(), 0u);
    ASSERT_LT(stream.sent.size(), 10u);
    stream.DropToKeyFrame();
    EXPECT_TRUE(stream.pacer.Dropping());
    // The picture under way goes whole; the two after it are gone, and so is the next.
    EXPECT_FALSE(stream.Picture(false, 10));
    for (int i = 0; i < 50; ++i) stream.Tick();
    EXPECT_EQ(stream.sent.size(), 10u);
    // A key frame: taken, and on its way until its last packet left and a while after;
    // a request for another one changes nothing meanwhile.
    EXPECT_TRUE(stream.Picture(true, 60));
    EXPECT_TRUE(stream.pacer.KeyFrameUnderWay(stream.now, 300 * kMs));
    stream.DropToKeyFrame();
    EXPECT_FALSE(stream.pacer.Dropping());
    for (int i = 0; i < 100; ++i) stream.Tick();
    EXPECT_EQ(stream.pacer.Backlog(), 0u);
    EXPECT_TRUE(stream.pacer.KeyFrameUnderWay(stream.now, 3000 * kMs));
    EXPECT_FALSE(stream.pacer.KeyFrameUnderWay(stream.now, 300 * kMs));
    EXPECT_TRUE(stream.Picture(false, 10));
    for (int i = 0; i < 20; ++i) stream.Tick();
    stream.ExpectWholePictures();
    EXPECT_EQ(stream.sent.size(), 80u);
}

TEST(VideoPacerTest, AHeldGroupGoesWholeAndIsPacedAfterItsFirstTick) {
    PacedStream stream;
    stream.pacer.SetRate(0);
    stream.pacer.BeginGroup();
    stream.Picture(true, 200);
    for (int i = 0; i < 30; ++i) stream.Picture(false, 10);
    EXPECT_TRUE(stream.sent.empty());
    stream.pacer.EndGroup(stream.now);
    EXPECT_GT(stream.sent.size(), 0u);
    EXPECT_LT(stream.sent.size(), 500u);
    for (int i = 0; i < 20; ++i) stream.Tick();
    EXPECT_EQ(stream.sent.size(), 500u);
    stream.ExpectWholePictures();
}

}  // namespace

namespace {

TEST(VideoPacerTest, ResentPacketsGoFirstAndPacedOnALimitedLinkAndAtOnceOnAnother) {
    std::vector<uint8_t> resend(1200, 0);
    resend[0] = 0x80;
    {
        PacedStream stream;
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(stream.pacer.AddResend(resend.data(), resend.size()));
        EXPECT_EQ(stream.resent.size(), 100u);
    }
    PacedStream stream;
    stream.pacer.SetRate(62500);
    stream.Tick();
    // A picture waiting, then a burst of requests: a quarter of a second's worth waits,
    // the rest is refused (the viewer asks again); what waits goes before the picture.
    stream.Picture(false, 20);
    int taken = 0;
    for (int i = 0; i < 40; ++i) taken += stream.pacer.AddResend(resend.data(), resend.size()) ? 1 : 0;
    EXPECT_GE(taken, 10);
    EXPECT_LE(taken, 16);
    const size_t picturesBefore = stream.sent.size();
    for (int i = 0; i < 100; ++i) stream.Tick();
    EXPECT_EQ(stream.resent.size(), static_cast<size_t>(taken));
    EXPECT_EQ(stream.order.substr(picturesBefore, taken), std::string(taken, 'r'));
    // Paced: the resends and the picture took their time at the link's rate.
    const double seconds = (std::max(stream.resentAt.back(), stream.sentAt.back()) - stream.sentAt.front()) / 1e9;
    EXPECT_GE(seconds, (taken + 20 - 2) * 1200 / 62500.0 - 0.05);
    stream.ExpectWholePictures();
}

}  // namespace

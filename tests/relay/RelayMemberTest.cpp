// relaycast_win against members that misbehave, each beside well-behaved viewers on the
// same share: a lost-packet request flood, a nomination of an address that never asked
// for the stream, an offer flood, a link narrower than the stream, a member that falls
// silent through an outage, and one the program says has left. What each member costs,
// what it receives and what the others still see is counted at their sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BroadcasterMessage.h"
#include "InProcessViewer.h"
#include "KeyedMember.h"
#include "OutageTimings.h"
#include "Pacer.h"
#include "PeerConnectionFactory.h"
#include "RelayUnderTest.h"
#include "SanitizerRuntime.h"
#include "TestPublisher.h"
#include "WaitUntil.h"

using namespace relaytest;

namespace {

constexpr int64_t kMs = 1000 * 1000;
// The pictures a second a viewer beside the misbehaving member keeps: all of them, as far
// as a sanitizer build can decode them.
constexpr double kKeptRate = 19.0 / qjtest::kSanitizerTimeScale;
constexpr int kPushStartMs = 15000 * qjtest::kSanitizerTimeScale;

// A busy screen: the encoder spends its whole rate, key frames every 4 s.
TestPublisher::Options BusyScreen(int kbps) {
    TestPublisher::Options options;
    options.bitrateKbps = kbps;
    options.noise = 20;
    options.keyInterval = 80;
    options.audio = true;
    return options;
}

// Pictures a viewer showed between two moments.
size_t PicturesBetween(InProcessViewer& viewer, int64_t from, int64_t to) {
    size_t count = 0;
    for (const auto& arrival : viewer.Arrivals())
        if (arrival.second >= from && arrival.second < to) ++count;
    return count;
}

// True once two members got the same (within 5 %) over a second: both follow the live
// stream, neither is still taking its start (the held group, sent faster than live; a
// slow build stretches it well past the first few hundred kB).
bool FollowTogether(KeyedMember& a, KeyedMember& b, int timeoutMs) {
    uint64_t aFrom = a.Bytes(), bFrom = b.Bytes();
    auto from = std::chrono::steady_clock::now();
    return qjtest::WaitUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - from < std::chrono::seconds(1)) return false;
            const uint64_t aNow = a.Bytes(), bNow = b.Bytes();
            const double aGot = static_cast<double>(aNow - aFrom), bGot = static_cast<double>(bNow - bFrom);
            aFrom = aNow;
            bFrom = bNow;
            from = now;
            return aGot > 0 && bGot > 0 && std::abs(aGot - bGot) <= 0.05 * std::max(aGot, bGot);
        },
        timeoutMs);
}

class RelayMemberTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Its resident size is checked.
        qjtest::ChildrenFreeAtOnce freeAtOnce;
        ASSERT_TRUE(relay_.Start()) << "relaycast_win did not connect to its channel";
        factory_.reset(qjwebrtc::PeerConnectionFactory::Create(nullptr));
        ASSERT_TRUE(factory_);
    }

    // A real viewer that shows pictures, as the other pupils of the lesson.
    std::unique_ptr<InProcessViewer> Watch(uint32_t id) {
        auto viewer = std::make_unique<InProcessViewer>(factory_.get());
        std::string offer, answer;
        EXPECT_TRUE(viewer->Offer() && viewer->WaitOffer(&offer, 10000));
        EXPECT_TRUE(relay_.Channel().Exchange(id, offer, &answer, 10000) && !answer.empty());
        viewer->Answer(answer);
        EXPECT_TRUE(viewer->WaitMatched(10, 20000)) << "viewer " << id << " shows no pictures";
        return viewer;
    }

    bool Join(KeyedMember& member, uint32_t id) {
        std::string answer;
        return relay_.Channel().Exchange(id, member.Offer(), &answer, 10000) && !answer.empty() &&
               member.Connect(answer, 15000 * qjtest::kSanitizerTimeScale);
    }

    RelayUnderTest relay_;
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory_;
};

struct FloodCase {
    const char* name;
    int claimedLoss;  // in the flooder's reports, 1/256; -1: what it really lost (nothing)
};

class RelayNackFloodTest : public RelayMemberTest, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(RelayNackFloodTest, AFloodCostsAtMostAFifthOfTheStreamAndTheOthersKeepTheirPictures) {
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(BusyScreen(2000), kPushStartMs));
    auto watcher = Watch(1);
    KeyedMember honest;
    KeyedMember::Options floodOptions;
    floodOptions.claimedLoss = GetParam().claimedLoss;
    KeyedMember flooder(floodOptions);
    ASSERT_TRUE(Join(honest, 2));
    ASSERT_TRUE(Join(flooder, 3));
    // Both have had their start (the held group) and follow the live stream: what the
    // flooder still took of its start would be counted as the flood's. One that claims
    // loss is paced below the stream from its first report and never gets as much.
    ASSERT_TRUE(qjtest::WaitUntil([&] { return honest.Bytes() > 400000 && flooder.Bytes() > 400000; }, 20000));
    if (GetParam().claimedLoss < 0) {
        ASSERT_TRUE(FollowTogether(honest, flooder, 20000 * qjtest::kSanitizerTimeScale))
            << "the two members never got the same stream";
    }
    const long rssBefore = relay_.Status("VmRSS");
    const double cpuBefore = relay_.CpuSeconds();
    const size_t keyFramesBefore = relay_.CountLines("asking the publisher for a key frame");

    const int64_t start = KeyedMember::NowNs();
    const uint64_t honestStart = honest.Bytes(), flooderStart = flooder.Bytes();
    flooder.StartNackFlood(2000);
    // Past the burst room, then a steady stretch.
    ASSERT_TRUE(publisher.SendFor(2));
    const uint64_t honestSteady = honest.Bytes(), flooderSteady = flooder.Bytes();
    ASSERT_TRUE(publisher.SendFor(8));
    const uint64_t honestEnd = honest.Bytes(), flooderEnd = flooder.Bytes();
    const int64_t end = KeyedMember::NowNs();
    flooder.StopNackFlood();

    const double seconds = (end - start) / 1e9;
    const double stream = static_cast<double>(honestEnd - honestStart);
    const double flooded = static_cast<double>(flooderEnd - flooderStart);
    const double steadyRatio =
        static_cast<double>(flooderEnd - flooderSteady) / static_cast<double>(honestEnd - honestSteady);
    const size_t pictures = PicturesBetween(*watcher, start, end);
    printf("flood (%s): %llu requests in %.1f s; stream %.0f kbit/s, flooder %.0f kbit/s (%.3f of it, %.3f once "
           "steady); the other viewer %.1f pictures/s; relay %.0f%% of a core, resident %ld -> %ld kB\n",
           GetParam().name, static_cast<unsigned long long>(flooder.NacksSent()), seconds, stream * 8 / seconds / 1000,
           flooded * 8 / seconds / 1000, flooded / stream, steadyRatio, pictures / seconds,
           (relay_.CpuSeconds() - cpuBefore) * 100 / seconds, rssBefore, relay_.Status("VmRSS"));

    EXPECT_GE(flooder.NacksSent(), static_cast<uint64_t>(2000 * seconds * 0.9)) << "the flood did not happen";
    EXPECT_LE(steadyRatio, 1.22);
    // Over the whole flood, at most one burst's room (400 ms of the stream) more.
    EXPECT_LE(flooded, 1.22 * stream + 1.0 * stream / seconds);
    EXPECT_GE(pictures, static_cast<size_t>(kKeptRate * seconds)) << "the other viewer lost pictures to the flood";
    if (GetParam().claimedLoss < 0) {
        EXPECT_EQ(relay_.CountLines("asking the publisher for a key frame"), keyFramesBefore)
            << "a member that receives everything made the publisher send key frames";
    }
    if (qjtest::kResidentSizeTellsLeaks) {
        EXPECT_LT(relay_.Status("VmRSS") - rssBefore, 16 * 1024) << "kB";
    }
}

INSTANTIATE_TEST_SUITE_P(Reports, RelayNackFloodTest,
                         ::testing::Values(FloodCase{"ReportsWhatItGets", -1}, FloodCase{"ClaimsHalfLost", 128}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return info.param.name; });

TEST_F(RelayMemberTest, MediaMovesOnlyToAnAddressThatAnsweredAndNotTooOften) {
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(TestPublisher::Options(), kPushStartMs));
    KeyedMember member;
    const int silentPort = member.AddPort("127.0.0.2", false);  // a machine that never asked
    const int newPort = member.AddPort("127.0.0.3", true);      // the member's own new address
    ASSERT_TRUE(Join(member, 4));

    // A nomination from an address that never answers: it gets our checks (a handful of
    // small datagrams) and nothing else; the member's media stays where it was.
    member.Nominate(silentPort);
    ASSERT_TRUE(qjtest::WaitUntil([&] { return member.Port(silentPort).stunRequests >= 5; }, 5000))
        << member.Port(silentPort).stunRequests << " checks arrived";
    const uint64_t before = member.Port(0).rtpPackets;
    ASSERT_TRUE(qjtest::WaitUntil([&] { return member.Port(0).rtpPackets > before + 20; }, 5000))
        << "the member's own address lost its media";
    EXPECT_EQ(member.Port(silentPort).rtpPackets, 0u);
    EXPECT_LE(member.Port(silentPort).bytes, 5u * 120) << "more than checks went to an address that never asked";

    // Its own new address answers: the media moves there, and leaves the old one.
    member.Nominate(newPort);
    ASSERT_TRUE(qjtest::WaitUntil([&] { return member.Port(newPort).rtpPackets > 0; }, 8000))
        << "the media did not move to an address that answered";
    const int64_t moved = member.Port(newPort).lastRtpNs;
    uint64_t left = member.Port(0).rtpPackets;
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            const uint64_t now = member.Port(0).rtpPackets;
            const bool still = now == left && KeyedMember::NowNs() - member.Port(0).lastRtpNs > 300 * kMs;
            left = now;
            return still;
        },
        5000))
        << "the old address still gets media";

    // Nominating the old one again right away moves it back, but not within seconds.
    member.Nominate(0);
    ASSERT_TRUE(qjtest::WaitUntil([&] { return member.Port(0).rtpPackets > left; }, 8000));
    const int64_t back = member.Port(0).lastRtpNs;
    EXPECT_GE(back - moved, 2500 * kMs) << "moved twice within " << (back - moved) / kMs << " ms";
}

TEST_F(RelayMemberTest, AMemberThatLeftGetsNothingWithinATenthOfASecond) {
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(BusyScreen(1000), kPushStartMs));
    auto staying = Watch(1);
    KeyedMember leaving;
    ASSERT_TRUE(Join(leaving, 5));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return leaving.Port(0).rtpPackets > 100; }, 10000));

    // One for nobody first: nothing happens.
    relay_.Channel().Send(BroadcasterMessage::WriteLeave(77));
    const int64_t told = KeyedMember::NowNs();
    relay_.Channel().Send(BroadcasterMessage::WriteLeave(5));
    ASSERT_TRUE(relay_.WaitLines("viewer 5 left", 1, 5000));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return KeyedMember::NowNs() - leaving.Port(0).lastRtpNs > 500 * kMs; }, 5000));
    const int64_t last = leaving.Port(0).lastRtpNs;
    printf("the last packet reached the member %.1f ms after the program told the relay\n", (last - told) / 1e6);
    EXPECT_LE(last - told, 100 * kMs * qjtest::kSanitizerTimeScale);
    // The others go on.
    const uint64_t shown = staying->Matched();
    EXPECT_TRUE(staying->WaitMatched(shown + 20, 5000));
    EXPECT_EQ(relay_.CountLines("viewer 77"), 0u);
}

TEST_F(RelayMemberTest, AMemberThatLostItsPicturesGetsTheYoungGroupAgainAsNewPackets) {
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(BusyScreen(1000), kPushStartMs));
    auto watcher = Watch(1);
    KeyedMember member;
    ASSERT_TRUE(Join(member, 7));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return member.WholePictures().size() > 20; }, 10000));

    // It asks as a viewer whose link was down does, one request at a time, until one
    // finds the group young: one that does not asks the publisher, whose key frame then
    // makes it young. (A group it started with is no second time.)
    auto keyFrames = [&] {
        size_t count = 0;
        for (const auto& picture : member.WholePictures()) count += picture.keyFrame;
        return count;
    };
    // A request sent within a few ms of a key frame's arrival may have crossed it on its
    // way, and the relay rightly leaves it unserved: each asks once live pictures have
    // followed the member's newest key frame for a while (its start's group arrives at
    // once, and each key frame the publisher makes for it ends an attempt).
    auto settled = [&] {
        const auto pictures = member.WholePictures();
        int64_t keyNs = -1;
        for (const auto& picture : pictures)
            if (picture.keyFrame) keyNs = picture.completeNs;
        return keyNs >= 0 && KeyedMember::NowNs() - keyNs > 200 * kMs && pictures.back().completeNs > keyNs;
    };
    uint32_t newestBefore = 0;
    int64_t askedNs = 0;
    bool replayed = false;
    for (int attempt = 0; attempt < 6 && !replayed; ++attempt) {
        ASSERT_TRUE(qjtest::WaitUntil(settled, 5000)) << "no live pictures after the member's key frame";
        const size_t asks = relay_.CountLines("asking the publisher for a key frame");
        const size_t keyFramesBefore = keyFrames();
        newestBefore = member.WholePictures().back().timestamp;
        askedNs = KeyedMember::NowNs();
        member.SendPictureLoss();
        ASSERT_TRUE(qjtest::WaitUntil(
            [&] {
                replayed = relay_.CountLines("viewer 7 lost its pictures") > 0;
                return replayed || relay_.CountLines("asking the publisher for a key frame") > asks;
            },
            2000) || attempt < 5);
        if (!replayed) ASSERT_TRUE(qjtest::WaitUntil([&] { return keyFrames() > keyFramesBefore; }, 5000));
    }
    ASSERT_TRUE(replayed) << "no request of the member's was answered with the held group";

    // The group's key frame and the live pictures after it arrive whole: numbered after
    // what it had (copies under their old numbers would be dropped as duplicates) and
    // later in time.
    auto keyFrameAfterAsking = [&](std::vector<KeyedMember::Picture>* after) {
        const auto pictures = member.WholePictures();
        for (size_t i = 0; i < pictures.size(); ++i) {
            if (!pictures[i].keyFrame || pictures[i].completeNs < askedNs) continue;
            after->assign(pictures.begin() + static_cast<long>(i), pictures.end());
            return true;
        }
        return false;
    };
    std::vector<KeyedMember::Picture> after;
    ASSERT_TRUE(qjtest::WaitUntil([&] { return keyFrameAfterAsking(&after) && after.size() > 30; }, 10000))
        << "no whole key frame and pictures after it since the request";
    EXPECT_GT(static_cast<int32_t>(after.front().timestamp - newestBefore), 0) << "the group went out as old pictures";
    printf("the held group's key frame was whole at the member %.1f ms after its request\n",
           (after.front().completeNs - askedNs) / 1e6);
    // The group was under a second old, the publisher's own next key frame is 4 s after it
    // and nobody asked for one: only the copy can be this early.
    EXPECT_LT(after.front().completeNs - askedNs, 2000 * kMs);
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_GT(static_cast<int32_t>(after[i].timestamp - after[i - 1].timestamp), 0) << "picture " << i;
    // Once per group: the member's last requests found it already served.
    EXPECT_EQ(relay_.CountLines("viewer 7 lost its pictures"), 1u);
    const uint64_t shown = watcher->Matched();
    EXPECT_TRUE(watcher->WaitMatched(shown + 20, 5000));
}

// The outage is told to the program within a few seconds, as "quiet", and its end as
// "back", while a real viewer beside it, whose reports keep coming, is never said quiet.
TEST_F(RelayMemberTest, ASilentMemberIsServedThroughAThirtySecondOutage) {
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(TestPublisher::Options(), kPushStartMs));
    auto watcher = Watch(1);
    KeyedMember member;
    ASSERT_TRUE(Join(member, 6));
    // Its reports have been coming for a while (one each half second): only silence
    // makes it quiet.
    ASSERT_TRUE(qjtest::WaitUntil([&] { return member.ReportsSent() >= 4; }, 10000)) << "the member sent no reports";
    // Its link is down toward us: nothing it sends arrives, for 31 s.
    member.SetSilent(true);
    const auto silentSince = std::chrono::steady_clock::now();
    const auto said = [&](uint32_t id, const char* type) {
        std::vector<RelayTestChannel::Report> found;
        for (const RelayTestChannel::Report& report : relay_.Channel().Reports(id))
            if (report.type == type) found.push_back(report);
        return found;
    };
    ASSERT_TRUE(qjtest::WaitUntil([&] { return !said(6, "quiet").empty(); }, 10000)) << "the outage was not told";
    const double quietAfter = std::chrono::duration<double>(said(6, "quiet").front().at - silentSince).count();
    printf("quiet reported %.2f s into the outage\n", quietAfter);
    // Its last report came up to half a second before the outage began.
    EXPECT_GE(quietAfter, 2.4);
    EXPECT_LE(quietAfter, 5.0);
    std::this_thread::sleep_until(silentSince + std::chrono::seconds(31));
    EXPECT_EQ(relay_.CountLines("viewer 6 went silent"), 0u);
    EXPECT_LT(KeyedMember::NowNs() - member.Port(0).lastRtpNs, 500 * kMs) << "the relay stopped sending";
    EXPECT_EQ(said(6, "quiet").size(), 1u);
    EXPECT_TRUE(said(6, "back").empty()) << "said back while nothing came";
    // The link is back: it goes on being served, at the same address, and is said back.
    member.SetSilent(false);
    const auto heardSince = std::chrono::steady_clock::now();
    const uint64_t before = member.Port(0).rtpPackets;
    EXPECT_TRUE(qjtest::WaitUntil([&] { return member.Port(0).rtpPackets > before + 40; }, 5000));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return !said(6, "back").empty(); }, 5000)) << "its return was not told";
    EXPECT_LE(std::chrono::duration<double>(said(6, "back").front().at - heardSince).count(), 1.5);
    EXPECT_EQ(relay_.CountLines("viewer 6 removed"), 0u);
    EXPECT_TRUE(said(6, "gone").empty());
    EXPECT_TRUE(said(1, "quiet").empty()) << "a viewer whose reports kept coming was said quiet";
}

// Members whose program runs but does not play: one that only checks its connection
// (every 4 s, so that it goes quiet between checks), one whose reports repeat the first
// number it received (the media thrown away after it), one whose reports name numbers
// never sent. Each is let go once it has not acknowledged what it was sent for the
// silence limit, and none is said back; a real viewer and a member whose reports
// follow the stream (checking as often) stay, never quiet.
TEST_F(RelayMemberTest, MembersThatDoNotPlayAreLetGoWhileThoseThatPlayStay) {
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(TestPublisher::Options(), kPushStartMs));
    auto watcher = Watch(1);
    using Reports = KeyedMember::Options::Reports;
    struct Case {
        uint32_t id;
        const char* what;
        Reports reports;
    };
    const Case cases[] = {{2, "plays", Reports::kReceived},
                          {3, "only checks its connection", Reports::kNone},
                          {4, "reports its first number for ever", Reports::kFirstForEver},
                          {5, "reports numbers never sent", Reports::kAhead}};
    std::vector<std::unique_ptr<KeyedMember>> members;
    std::vector<std::chrono::steady_clock::time_point> joined;
    for (const Case& c : cases) {
        KeyedMember::Options options;
        options.reports = c.reports;
        options.checkEveryMs = 4000;
        members.push_back(std::make_unique<KeyedMember>(options));
        ASSERT_TRUE(Join(*members.back(), c.id)) << c.what;
        joined.push_back(std::chrono::steady_clock::now());
    }
    const auto said = [&](uint32_t id, const char* type) {
        size_t found = 0;
        for (const RelayTestChannel::Report& report : relay_.Channel().Reports(id)) found += report.type == type;
        return found;
    };
    const auto limit = std::chrono::milliseconds(OutageTimings::kRelaySilenceMs);
    // Its limit from its start, a relay's tick and a busy machine's delay.
    ASSERT_TRUE(qjtest::WaitUntil([&] { return said(3, "gone") && said(4, "gone") && said(5, "gone"); },
                                  static_cast<int>((limit + std::chrono::seconds(15)).count())))
        << "a member that does not play kept its place";
    for (size_t i = 1; i < members.size(); ++i) {
        const Case& c = cases[i];
        std::chrono::steady_clock::time_point goneAt;
        for (const RelayTestChannel::Report& report : relay_.Channel().Reports(c.id))
            if (report.type == "gone") goneAt = report.at;
        const double after = std::chrono::duration<double>(goneAt - joined[i]).count();
        printf("the member that %s was let go %.1f s after it joined\n", c.what, after);
        EXPECT_GE(after, OutageTimings::kRelaySilenceMs / 1000.0 - 0.5) << c.what;
        EXPECT_LE(after, OutageTimings::kRelaySilenceMs / 1000.0 + 5.0 * qjtest::kSanitizerTimeScale) << c.what;
        EXPECT_EQ(said(c.id, "back"), 0u) << "the member that " << c.what << " was said back";
    }
    EXPECT_EQ(said(1, "gone") + said(2, "gone"), 0u) << "a player was let go";
    EXPECT_EQ(said(1, "quiet") + said(2, "quiet"), 0u) << "a player was said quiet";
    const uint64_t shown = watcher->Matched();
    EXPECT_TRUE(watcher->WaitMatched(shown + 20, 5000)) << "the real viewer lost its pictures";
    const uint64_t before = members[0]->Port(0).rtpPackets;
    EXPECT_TRUE(qjtest::WaitUntil([&] { return members[0]->Port(0).rtpPackets > before + 40; }, 5000));
}

TEST_F(RelayMemberTest, AnOfferFloodHoldsOnePlaceAndCostsOneSessionASecond) {
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(BusyScreen(1000), kPushStartMs));
    auto watcher = Watch(1);
    const std::string offer = KeyedMember().Offer();

    // 200 offers a second from member 50 for five seconds.
    const int64_t start = KeyedMember::NowNs();
    std::atomic<int> offered{0};
    std::thread flood([&] {
        qjtest::Pacer pacer(std::chrono::milliseconds(5));
        for (int i = 0; i < 1000; ++i) {
            relay_.Channel().Send(BroadcasterMessage::WriteSdp(50, "offer", offer));
            ++offered;
            pacer.Next();
        }
    });
    // A pupil joins in the middle of it.
    ASSERT_TRUE(qjtest::WaitUntil([&] { return offered.load() >= 200; }, 10000));
    InProcessViewer joiner(factory_.get());
    std::string joinOffer, answer;
    ASSERT_TRUE(joiner.Offer() && joiner.WaitOffer(&joinOffer, 10000));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(relay_.Channel().Exchange(51, joinOffer, &answer, 10000) && !answer.empty());
    const auto answered = std::chrono::steady_clock::now();
    joiner.Answer(answer);
    EXPECT_TRUE(joiner.WaitMatched(1, 5000)) << "the joiner saw no picture";
    flood.join();
    ASSERT_TRUE(qjtest::WaitUntil([&] { return relay_.Channel().Sent(); }, 10000));
    const int64_t end = KeyedMember::NowNs();

    const double seconds = (end - start) / 1e9;
    const size_t sessions = relay_.CountLines("answered id 50");
    const auto answerMs = std::chrono::duration_cast<std::chrono::milliseconds>(answered - asked).count();
    printf("offer flood: %zu sessions made for 1000 offers in %.1f s; the joiner's answer after %lld ms, its first "
           "picture after %.0f ms; the watcher %.1f pictures/s\n",
           sessions, seconds, static_cast<long long>(answerMs), joiner.FirstPictureNs() / 1e6,
           PicturesBetween(*watcher, start, end) / seconds);
    EXPECT_LE(sessions, static_cast<size_t>(seconds) + 3);
    EXPECT_LE(answerMs, 1000 * qjtest::kSanitizerTimeScale);
    EXPECT_GE(PicturesBetween(*watcher, start, end), static_cast<size_t>(kKeptRate * seconds));
}

TEST_F(RelayMemberTest, AMemberOnANarrowLinkGetsWholePicturesAndNoMoreThanItsLinkTakes) {
    // 1.25 Mbit/s of busy screen toward a member whose link takes 1 Mbit/s.
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(BusyScreen(1250), kPushStartMs));
    auto watcher = Watch(1);
    KeyedMember::Options narrow;
    narrow.linkBytesPerSecond = 125000;
    narrow.linkBurstBytes = 24 * 1024;
    narrow.askForLost = true;
    KeyedMember weak(narrow);
    ASSERT_TRUE(Join(weak, 2));
    const long rssBefore = relay_.Status("VmRSS");

    // The relay learns the link within a few reports; then ten seconds are measured.
    EXPECT_TRUE(relay_.WaitLines("viewer 2 loses much on its link", 1, 10000));
    ASSERT_TRUE(publisher.SendFor(2));
    const int64_t start = KeyedMember::NowNs();
    const uint64_t bytesStart = weak.Bytes();
    ASSERT_TRUE(publisher.SendFor(10));
    const int64_t end = KeyedMember::NowNs();
    const uint64_t bytes = weak.Bytes() - bytesStart;

    size_t whole = 0, wholeKey = 0;
    for (const auto& picture : weak.WholePictures()) {
        if (picture.completeNs < start || picture.completeNs >= end) continue;
        ++whole;
        wholeKey += picture.keyFrame;
    }
    const double seconds = (end - start) / 1e9;
    const size_t watched = PicturesBetween(*watcher, start, end);
    printf("narrow link: %.0f kbit/s sent toward a 1000 kbit/s link (%llu packets lost on it in all); %zu whole "
           "pictures (%zu key frames) in %.1f s; the other viewer %.1f pictures/s; relay resident %ld -> %ld kB\n",
           bytes * 8 / seconds / 1000, static_cast<unsigned long long>(weak.LinkDropped()), whole, wholeKey, seconds,
           watched / seconds, rssBefore, relay_.Status("VmRSS"));
    EXPECT_LE(bytes / seconds, 1.15 * narrow.linkBytesPerSecond) << "the relay floods a link it knows is full";
    EXPECT_GE(wholeKey, 2u) << "no whole key frame got through";
    EXPECT_GE(whole, 10u);
    EXPECT_GE(watched, static_cast<size_t>(kKeptRate * seconds));
    if (qjtest::kResidentSizeTellsLeaks) {
        EXPECT_LT(relay_.Status("VmRSS") - rssBefore, 16 * 1024) << "kB";
    }
}

// A member that receives everything and claims in its reports, fraction and counts alike,
// that half of it is lost, without asking for any of it: its reports are not consistent
// with what the relay sent it, and it is never paced (which would start the host's
// low-rate stream for it all lesson); the honest member beside it keeps its pictures.
TEST_F(RelayMemberTest, ForgedLossReportsNeverPaceAMember) {
    TestPublisher publisher(&relay_.Channel());
    ASSERT_TRUE(publisher.Start(BusyScreen(1250), kPushStartMs));
    auto watcher = Watch(1);
    KeyedMember::Options forged;
    forged.claimedLoss = 128;
    forged.claimedLostShare = 0.5;
    KeyedMember liar(forged);
    ASSERT_TRUE(Join(liar, 2));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return liar.Bytes() > 200000; }, 20000));
    const int64_t start = KeyedMember::NowNs();
    ASSERT_TRUE(publisher.SendFor(10));
    const int64_t end = KeyedMember::NowNs();
    EXPECT_EQ(relay_.CountLines("viewer 2 loses much on its link"), 0u)
        << "forged reports paced the member:\n" << relay_.LinesWith("viewer 2");
    EXPECT_EQ(relay_.CountLines("low-rate stream"), 0u);
    EXPECT_GE(relay_.CountLines("viewer 2 reports"), 1u) << "the forged reports were not noticed";
    EXPECT_GE(PicturesBetween(*watcher, start, end), static_cast<size_t>(kKeptRate * (end - start) / 1e9));
}

}  // namespace

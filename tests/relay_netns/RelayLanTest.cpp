// The relay with the real host and real viewers on a test-made LAN (tests/support/
// LanLab.h): a member the teacher removes gets no more packets 100 ms later, even when
// its program no longer reacts to anything; and a pupil on a link far narrower than the
// stream (500 and 1,000 kbit/s against 2 Mbit/s) sees its first picture within seconds
// of joining and then whole pictures several times a second, while the relay sends it no more than
// its link takes, and the pupils beside it keep 20 pictures a second and get no more key
// frames than before it came.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LanLab.h"
#include "ProbeProcess.h"
#include "SanitizerRuntime.h"
#include "ScreenContent.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using qjtest::LanLab;
using Node = LanLab::Node;

constexpr int64_t kMs = 1000 * 1000;
// The shared part of the test display: away from the corner other tests draw in.
constexpr int kShareX = 1200, kShareY = 640, kShareWidth = 640, kShareHeight = 360;

std::string ProgramPath(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

int64_t RealNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Every UDP datagram from one address to another as it arrives at a node's link, with the
// kernel's time of arrival: what reaches the viewer's machine, whatever its program does
// with it.
class UdpTap {
public:
    UdpTap(const Node& node, const std::string& from) {
        inet_pton(AF_INET, from.c_str(), &from_);
        inet_pton(AF_INET, node.address.c_str(), &to_);
        // The socket belongs to the namespace it is made in: a thread of its own enters it.
        std::thread([&] {
            const int ns = open(("/run/netns/" + node.ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) return;
            if (setns(ns, CLONE_NEWNET) == 0) {
                fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
                sockaddr_ll link{};
                link.sll_family = AF_PACKET;
                link.sll_protocol = htons(ETH_P_IP);
                link.sll_ifindex = static_cast<int>(if_nametoindex(node.iface.c_str()));
                const int on = 1;
                if (fd_ >= 0 && (bind(fd_, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0 ||
                                 setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)) {
                    close(fd_);
                    fd_ = -1;
                }
            }
            close(ns);
        }).join();
        if (fd_ >= 0) reader_ = std::thread([this] { Read(); });
    }
    ~UdpTap() {
        running_ = false;
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    uint64_t Packets() const { return packets_.load(); }
    // Arrival (wall clock ns) of the last datagram.
    int64_t LastNs() const { return lastNs_.load(); }

private:
    void Read() {
        std::vector<uint8_t> buffer(2048);
        char control[256];
        while (running_.load()) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            iovec io{buffer.data(), buffer.size()};
            sockaddr_ll link{};
            msghdr message{};
            message.msg_name = &link;
            message.msg_namelen = sizeof link;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fd_, &message, MSG_DONTWAIT);
            if (n < static_cast<ssize_t>(sizeof(iphdr)) || link.sll_pkttype == PACKET_OUTGOING) continue;
            const auto* ip = reinterpret_cast<const iphdr*>(buffer.data());
            if (ip->version != 4 || ip->protocol != IPPROTO_UDP || ip->saddr != from_.s_addr || ip->daddr != to_.s_addr)
                continue;
            int64_t arrival = RealNs();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec stamp;
                    memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                    arrival = stamp.tv_sec * 1000000000ll + stamp.tv_nsec;
                }
            lastNs_ = arrival;
            ++packets_;
        }
    }

    in_addr from_{}, to_{};
    int fd_ = -1;
    std::atomic<bool> running_{true};
    std::atomic<uint64_t> packets_{0};
    std::atomic<int64_t> lastNs_{0};
    std::thread reader_;
};

class RelayLanTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = LanLab::Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(lab_.Start(), "");
        std::string error;
        host_ = lab_.AddNode("host", false, &error);
        ASSERT_TRUE(host_) << error;
        ASSERT_TRUE(pipes_.Create("qj-relay-lan"));
        content_ = std::make_unique<e2e::ScreenContent>(kShareX, kShareY, kShareWidth, kShareHeight,
                                                        e2e::ScreenContent::Motion::kBusy);
        ASSERT_TRUE(content_->Start()) << "no test display";
    }

    // argv in the node with a /run of its own (no DNS-SD registration leaves the test),
    // not confined to loopback.
    bool StartIn(e2e::ProbeProcess* probe, const Node& node, std::vector<std::string> argv,
                 std::vector<std::string> env = {}) {
        env.insert(env.end(), {"QJ_LOOPBACK_ONLY=0", "QJ_PIPE_DIR=" + pipes_.path(), "AVAHI_COMPAT_NOWARN=1"});
        return probe->Start(node.EnterWithOwnRun(argv), env);
    }

    // The key frames the host's relay has received so far (its statistics file).
    int KeyFramesSoFar() const { return static_cast<int>(e2e::RelayKeyFramesSoFar(pipes_.path() + "/relay-stats")); }

    // Starts the host sharing the busy part of the screen at that rate; its port.
    std::string Host(int bitsPerSecond) {
        host_probe_ = std::make_unique<e2e::ProbeProcess>();
        const std::string rect = "rect:" + std::to_string(kShareX) + "," + std::to_string(kShareY) + "," +
                                 std::to_string(kShareWidth) + "," + std::to_string(kShareHeight);
        if (!StartIn(host_probe_.get(), *host_,
                     {ProgramPath("qj-host-probe"), "--name", "Lesson", "--source", rect, "--bitrate",
                      std::to_string(bitsPerSecond), "--max-viewers", "10"},
                     {"QJ_RELAY_STATS_FILE=" + pipes_.path() + "/relay-stats"}))
            return "";
        std::string port;
        // Generous: with every core busy the host and its helpers start slowly.
        host_probe_->WaitLinePrefix("port=", &port, 60000 * qjtest::kSanitizerTimeScale);
        return port;
    }

    std::unique_ptr<e2e::ProbeProcess> Join(const Node& pupil, const std::string& port, const std::string& name,
                                            int seconds) {
        auto viewer = std::make_unique<e2e::ProbeProcess>();
        if (!StartIn(viewer.get(), pupil,
                     {ProgramPath("qj-viewer-probe"), "--host", host_->address, "--port", port, "--name", name,
                      "--seconds", std::to_string(seconds)}))
            return nullptr;
        return viewer;
    }

    LanLab lab_;
    Node* host_ = nullptr;
    qjtest::TempDir pipes_;
    std::unique_ptr<e2e::ScreenContent> content_;
    std::unique_ptr<e2e::ProbeProcess> host_probe_;
};

TEST_F(RelayLanTest, ARemovedMemberGetsNoMorePacketsATenthOfASecondLater) {
    Node* pupil = lab_.AddNode("pupil");
    ASSERT_TRUE(pupil);
    const std::string port = Host(1000000);
    ASSERT_FALSE(port.empty()) << "hosting did not start";
    UdpTap tap(*pupil, host_->address);
    ASSERT_TRUE(tap.Ok()) << "cannot watch the pupil's link";
    auto viewer = Join(*pupil, port, "Removed", 60);
    ASSERT_TRUE(viewer);
    const QJsonObject joined = host_probe_->WaitEvent("joined", 20000);
    ASSERT_FALSE(joined.isEmpty()) << "the pupil was never admitted";
    ASSERT_FALSE(viewer->WaitEvent("first_picture", 30000 * qjtest::kSanitizerTimeScale).isEmpty())
        << "the pupil never showed a picture";
    ASSERT_TRUE(qjtest::WaitUntil([&] { return tap.Packets() > 200; }, 10000));

    // Its program hangs and will not react to the removal, nor close its connection:
    // only the host and the relay can stop what reaches it.
    viewer->Signal(SIGSTOP);
    const int64_t removed = RealNs();
    ASSERT_TRUE(host_probe_->Command(QJsonObject{{"cmd", "kick"}, {"user_id", joined.value("id")}}));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return RealNs() - tap.LastNs() > 1000 * kMs; }, 15000))
        << "packets still reach the removed member";
    const int64_t last = tap.LastNs();
    viewer->Signal(SIGCONT);
    printf("the last packet reached the removed member %.1f ms after the teacher removed it (%llu packets in all)\n",
           (last - removed) / 1e6, static_cast<unsigned long long>(tap.Packets()));
    EXPECT_LE(last - removed, 100 * kMs * qjtest::kSanitizerTimeScale);
}

// A weak pupil's link, its rate capped before it joins.
struct NarrowLink {
    const char* name;
    int kbitPerSecond;
    double picturesPerSecond;  // the least median it must see
    // The latest its first picture may come after joining, on any machine: a bound that
    // says "soon". How soon it comes on a PC of the class is netlab_bench's measure.
    int firstPictureMs;
};

class RelayNarrowLinkTest : public RelayLanTest, public ::testing::WithParamInterface<NarrowLink> {
protected:
    // A pupil's pictures in the seconds [fromNs, toNs) of the steady clock, from the
    // seconds its probe counted after its first picture.
    static std::vector<int> PicturesPerSecond(e2e::ProbeProcess* viewer, const QJsonObject& summary, int64_t fromNs,
                                              int64_t toNs) {
        const QJsonObject first = viewer->WaitEvent("first_picture", 0);
        const double firstMs = first.value("monotonic_ms").toDouble(-1);
        const QJsonArray perSecond = summary.value("pictures_per_second").toArray();
        std::vector<int> counts;
        for (int i = 0; firstMs >= 0 && i < perSecond.size(); ++i) {
            const double startMs = firstMs - 25 + i * 1000.0;
            if (startMs >= fromNs / 1e6 && startMs + 1000 <= toNs / 1e6) counts.push_back(perSecond[i].toInt());
        }
        return counts;
    }
    static int64_t SteadyNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Lets ms of the scenario pass (a measurement's window, not a wait for something to
    // happen), reading what the pupils report meanwhile.
    static void Spend(int ms, const std::vector<e2e::ProbeProcess*>& viewers) {
        const int64_t end = SteadyNs() + ms * kMs;
        while (SteadyNs() < end)
            for (e2e::ProbeProcess* viewer : viewers) viewer->Poll(20);
    }
};

TEST_P(RelayNarrowLinkTest, TheWeakPupilSoonSeesWholePicturesAndTheOthersAreUnharmed) {
    const NarrowLink& link = GetParam();
    Node* a = lab_.AddNode("pupil A");
    Node* b = lab_.AddNode("pupil B");
    Node* weak = lab_.AddNode("weak pupil");
    ASSERT_TRUE(a && b && weak);
    ASSERT_TRUE(lab_.SetRate(*weak, link.kbitPerSecond));
    const std::string port = Host(2000000);
    ASSERT_FALSE(port.empty()) << "hosting did not start";
    auto viewerA = Join(*a, port, "A", 60);
    auto viewerB = Join(*b, port, "B", 60);
    ASSERT_TRUE(viewerA && viewerB);
    for (auto* viewer : {viewerA.get(), viewerB.get()})
        ASSERT_FALSE(viewer->WaitEvent("first_picture", 30000 * qjtest::kSanitizerTimeScale).isEmpty());
    // The key frames the host makes for the class without the weak pupil (the share's
    // own interval and its changes of scene), over the scenario's ten seconds.
    const int keyFrames0 = KeyFramesSoFar();
    const int64_t without0 = SteadyNs();
    Spend(10000, {viewerA.get(), viewerB.get()});
    const double keyFramesWithout = (KeyFramesSoFar() - keyFrames0) / ((SteadyNs() - without0) / 1e9);
    ASSERT_GE(keyFrames0, 0) << "no statistics from the relay";

    auto viewerWeak = Join(*weak, port, "Weak", 40);
    ASSERT_TRUE(viewerWeak);
    ASSERT_FALSE(viewerWeak->WaitEvent("first_picture", 30000 * qjtest::kSanitizerTimeScale).isEmpty())
        << "the pupil on the narrow link saw no picture";
    // What the relay sends toward the narrow link (counted before the link's own queue),
    // the host's key frames and everybody's pictures, over fifteen seconds once the weak
    // pupil has played for three.
    Spend(3000, {viewerA.get(), viewerB.get(), viewerWeak.get()});
    const int keyFrames1 = KeyFramesSoFar();
    const LanLab::Traffic before = lab_.Udp(*weak);
    const int64_t fromNs = SteadyNs();
    Spend(15000, {viewerA.get(), viewerB.get(), viewerWeak.get()});
    const int64_t toNs = SteadyNs();
    const LanLab::Traffic after = lab_.Udp(*weak);
    const double seconds = (toNs - fromNs) / 1e9;
    const double keyFramesWith = (KeyFramesSoFar() - keyFrames1) / seconds;
    const double sentKbit = (after.bytes - before.bytes) * 8 / seconds / 1000;

    struct Seen {
        const char* who;
        e2e::ProbeProcess* viewer;
        QJsonObject summary;
    } seen[] = {{"A", viewerA.get(), {}}, {"B", viewerB.get(), {}}, {"weak", viewerWeak.get(), {}}};
    for (Seen& s : seen) {
        s.viewer->Signal(SIGTERM);
        s.summary = s.viewer->WaitEvent("summary", 30000 * qjtest::kSanitizerTimeScale);
        ASSERT_FALSE(s.summary.isEmpty()) << s.who << " never finished";
    }
    // The pupils beside it: 20 pictures a second, as many as they saw before the weak
    // one came, and no key frame more on its account.
    const auto rate = [](const std::vector<int>& counts) {
        int total = 0;
        for (int c : counts) total += c;
        return counts.empty() ? 0.0 : static_cast<double>(total) / counts.size();
    };
    for (int i = 0; i < 2; ++i) {
        const std::vector<int> counts = PicturesPerSecond(seen[i].viewer, seen[i].summary, fromNs, toNs);
        ASSERT_GE(counts.size(), 10u) << seen[i].who;
        const double with = rate(counts);
        const double without = rate(PicturesPerSecond(seen[i].viewer, seen[i].summary, without0, without0 + 10000000000ll));
        printf("pupil %s: %.1f pictures/s, %.1f before the weak pupil came\n", seen[i].who, with, without);
        // A host short of CPU (a sanitizer build, a busy machine) captures fewer than the
        // share's 20 a second for everybody alike: that is no loss to the weak pupil.
        const double least = 19.0 / qjtest::kSanitizerTimeScale;
        EXPECT_GE(with, without > 0 ? std::min(least, without - 1.0) : least)
            << "pupil " << seen[i].who << " lost pictures to the weak one";
    }
    printf("host key frames a second: %.2f for the class alone, %.2f with the weak pupil\n", keyFramesWithout,
           keyFramesWith);
    EXPECT_LE(keyFramesWith, keyFramesWithout * 1.25 + 2 / seconds) << "the weak pupil costs the class key frames";

    // The weak pupil: its first picture soon, then whole pictures several times a second
    // with no long gap, and never more than its link takes.
    const QJsonObject& weakSummary = seen[2].summary;
    const int firstMs = weakSummary.value("first_picture_ms").toInt(-1);
    std::vector<int> counts = PicturesPerSecond(viewerWeak.get(), weakSummary, fromNs, toNs);
    ASSERT_GE(counts.size(), 10u);
    std::sort(counts.begin(), counts.end());
    const int median = counts[counts.size() / 2];
    int longestGapMs = 0;
    for (const QJsonObject& e : viewerWeak->Events())
        if (e.value("event").toString() == "freeze_ended") longestGapMs = std::max(longestGapMs, e.value("gap_ms").toInt());
    const QJsonObject video = weakSummary.value("video").toObject();
    printf("weak pupil on %d kbit/s: first picture after %d ms, median %d pictures/s, longest gap %d ms, "
           "relay sent it %.0f kbit/s\n",
           link.kbitPerSecond, firstMs, median, longestGapMs, sentKbit);
    EXPECT_GE(firstMs, 0);
    EXPECT_LE(firstMs, link.firstPictureMs * qjtest::kSanitizerTimeScale) << "the first picture came late";
    EXPECT_GE(median, link.picturesPerSecond / qjtest::kSanitizerTimeScale) << "median pictures a second";
    EXPECT_LE(longestGapMs, 3000 * qjtest::kSanitizerTimeScale) << "a long gap between pictures";
    EXPECT_EQ(video.value("damaged_pictures").toInt(-1), 0);
    EXPECT_LE(sentKbit, link.kbitPerSecond * 1.1) << "the relay sends more than the narrow link takes";
    if (HasFailure()) {
        // What the relay made of the narrow link.
        host_probe_->Poll(100);
        for (const std::string& line : host_probe_->Lines())
            if (line.find("relaycast_win: viewer") != std::string::npos || line.find("low-rate") != std::string::npos)
                printf("  %s\n", line.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Links, RelayNarrowLinkTest,
                         ::testing::Values(NarrowLink{"HalfAMegabit", 500, 5, 5000}, NarrowLink{"OneMegabit", 1000, 10, 5000}),
                         [](const ::testing::TestParamInfo<NarrowLink>& info) { return info.param.name; });

}  // namespace

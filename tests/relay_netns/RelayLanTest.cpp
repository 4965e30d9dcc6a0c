// The relay with the real host and real viewers on a test-made LAN (tests/support/
// LanLab.h): a member the teacher removes gets no more packets 100 ms later, even when
// its program no longer reacts to anything; and a pupil on a link narrower than the
// stream still gets pictures while the relay sends it no more than its link takes and
// the pupils beside it keep 20 pictures a second.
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
    bool StartIn(e2e::ProbeProcess* probe, const Node& node, std::vector<std::string> argv) {
        std::vector<std::string> full = {"/bin/sh", "-c", "mount -t tmpfs tmpfs /run && exec \"$0\" \"$@\""};
        full.insert(full.end(), argv.begin(), argv.end());
        return probe->Start(node.Enter(full), {"QJ_LOOPBACK_ONLY=0", "QJ_PIPE_DIR=" + pipes_.path(), "AVAHI_COMPAT_NOWARN=1"});
    }

    // Starts the host sharing the busy part of the screen at that rate; its port.
    std::string Host(int bitsPerSecond) {
        host_probe_ = std::make_unique<e2e::ProbeProcess>();
        const std::string rect = "rect:" + std::to_string(kShareX) + "," + std::to_string(kShareY) + "," +
                                 std::to_string(kShareWidth) + "," + std::to_string(kShareHeight);
        if (!StartIn(host_probe_.get(), *host_,
                     {ProgramPath("qj-host-probe"), "--name", "Lesson", "--source", rect, "--bitrate",
                      std::to_string(bitsPerSecond), "--max-viewers", "10"}))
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

TEST_F(RelayLanTest, APupilOnANarrowLinkGetsPicturesAndTheOthersKeepTwentyASecond) {
    Node* a = lab_.AddNode("pupil A");
    Node* b = lab_.AddNode("pupil B");
    Node* weak = lab_.AddNode("weak pupil");
    ASSERT_TRUE(a && b && weak);
    ASSERT_TRUE(lab_.SetRate(*weak, 1000));
    const std::string port = Host(1250000);
    ASSERT_FALSE(port.empty()) << "hosting did not start";
    constexpr int kSeconds = 30;
    auto viewerA = Join(*a, port, "A", kSeconds);
    auto viewerB = Join(*b, port, "B", kSeconds);
    auto viewerWeak = Join(*weak, port, "Weak", kSeconds);
    ASSERT_TRUE(viewerA && viewerB && viewerWeak);
    ASSERT_FALSE(viewerWeak->WaitEvent("joined", 30000 * qjtest::kSanitizerTimeScale).isEmpty())
        << "the pupil on the narrow link was never admitted";
    const auto joined = std::chrono::steady_clock::now();
    // What the relay sent toward the narrow link (counted before the link's own queue)
    // over ten seconds once it had time to learn the link, while the pupil still plays.
    std::this_thread::sleep_until(joined + std::chrono::seconds(10));
    const LanLab::Traffic before = lab_.Udp(*weak);
    const auto measured = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(measured + std::chrono::seconds(10));
    const LanLab::Traffic after = lab_.Udp(*weak);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - measured).count();
    const double sentKbit = (after.bytes - before.bytes) * 8 / seconds / 1000;
    viewerWeak->Poll(0);
    ASSERT_TRUE(viewerWeak->WaitEvent("summary", 0).isEmpty()) << "the pupil left before the measurement ended";

    struct Seen {
        const char* who;
        e2e::ProbeProcess* viewer;
        QJsonObject summary;
    } seen[] = {{"A", viewerA.get(), {}}, {"B", viewerB.get(), {}}, {"weak", viewerWeak.get(), {}}};
    for (Seen& s : seen) {
        s.summary = s.viewer->WaitEvent("summary", 30000 * qjtest::kSanitizerTimeScale);
        ASSERT_FALSE(s.summary.isEmpty()) << s.who << " never finished";
    }
    // The normal pupils, once they play (from their fifth second): 20 pictures a second.
    for (int i = 0; i < 2; ++i) {
        const QJsonArray perSecond = seen[i].summary.value("pictures_per_second").toArray();
        ASSERT_GT(perSecond.size(), 10) << seen[i].who;
        int total = 0, counted = 0;
        for (int second = 5; second < perSecond.size(); ++second, ++counted) total += perSecond[second].toInt();
        printf("pupil %s: %.1f pictures/s\n", seen[i].who, static_cast<double>(total) / counted);
        // A sanitizer build's host captures and encodes slower than the share's rate.
        EXPECT_GE(total, 19 * counted / qjtest::kSanitizerTimeScale)
            << "pupil " << seen[i].who << " lost pictures to the weak one; second by second: "
            << QJsonDocument(perSecond).toJson(QJsonDocument::Compact).toStdString();
    }
    const int weakPictures = seen[2].summary.value("pictures").toInt();
    printf("weak pupil: %d pictures in %d s; the relay sent it %.0f kbit/s toward its 1000 kbit/s link\n",
           weakPictures, kSeconds, sentKbit);
    EXPECT_GE(weakPictures, kSeconds / 4 / qjtest::kSanitizerTimeScale)
        << "the pupil on the narrow link got hardly a picture";
    EXPECT_LE(sentKbit, 1150) << "the relay sends more than the narrow link takes";
    if (HasFailure()) {
        // What the relay made of the narrow link.
        host_probe_->Poll(100);
        for (const std::string& line : host_probe_->Lines())
            if (line.find("relaycast_win: viewer") != std::string::npos) printf("  %s\n", line.c_str());
    }
}

}  // namespace

// A phone that vanishes from the network (its link goes down without a word on the
// connection) is given up by the command server about 5 s after it was last heard, as
// the mirror servers' keep-alive timing says. The phone and the server sit in two
// network namespaces this test makes, joined by a veth pair; nothing leaves them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CallbackRecorder.h"
#include "ScriptedPhone.h"
#include "commandserver.h"
#include "corelink.h"

namespace {

const char kServerAddress[] = "10.214.0.1";
const char kPhoneAddress[] = "10.214.0.2";

int RunQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Runs work on a thread that entered the named network namespace: sockets made there
// belong to it, and so do the threads it starts. False when the namespace cannot be entered.
template <typename Work>
bool InNamespace(const std::string& ns, Work work) {
    bool entered = false;
    std::thread([&] {
        const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered)
            work();
    }).join();
    return entered;
}

// Exactly count bytes from fd within timeoutMs.
bool ReceiveAll(int fd, size_t count, std::string* out, int timeoutMs) {
    out->clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out->size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, int(left)) <= 0)
            return false;
        char buffer[512];
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - out->size()), 0);
        if (n <= 0)
            return false;
        out->append(buffer, size_t(n));
    }
    return true;
}

class MirrorKeepAliveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static char name[] = "mirror_keepalive_test";
        static char* argv[] = {name, nullptr};
        bg::InitBridge(1, argv);
        skipReason_.clear();
        setupError_.clear();
        if (geteuid() != 0) {
            skipReason_ = "needs root to create network namespaces";
            return;
        }
        const std::string tag = std::to_string(getpid());
        serverNs_ = "qjmka-s-" + tag;
        phoneNs_ = "qjmka-p-" + tag;
        if (RunQuiet("ip netns add " + serverNs_) != 0) {
            skipReason_ = "ip netns is not possible here";
            return;
        }
        made_ = 1;
        if (RunQuiet("ip netns add " + phoneNs_) != 0) {
            setupError_ = "second namespace";
            return;
        }
        made_ = 2;
        if (RunQuiet("ip -n " + serverNs_ + " link add qjka-s type veth peer name qjka-p netns " + phoneNs_) != 0) {
            setupError_ = "veth pair";
            return;
        }
        const std::pair<std::string, std::string> ends[] = {{serverNs_, "qjka-s " + std::string(kServerAddress)},
                                                            {phoneNs_, "qjka-p " + std::string(kPhoneAddress)}};
        for (const auto& end : ends) {
            const std::string iface = end.second.substr(0, end.second.find(' '));
            const std::string address = end.second.substr(end.second.find(' ') + 1);
            if (RunQuiet("ip -n " + end.first + " addr add " + address + "/24 dev " + iface) != 0 ||
                RunQuiet("ip -n " + end.first + " link set lo up") != 0 ||
                RunQuiet("ip -n " + end.first + " link set " + iface + " up") != 0) {
                setupError_ = "addresses of " + end.first;
                return;
            }
        }
        // The servers bind every address of their namespace, which holds nothing but the
        // veth to the phone's.
        const char* loopbackOnly = std::getenv("QJ_LOOPBACK_ONLY");
        savedLoopbackOnly_ = loopbackOnly ? loopbackOnly : "";
        unsetenv("QJ_LOOPBACK_ONLY");
    }

    static void TearDownTestSuite() {
        if (!savedLoopbackOnly_.empty())
            setenv("QJ_LOOPBACK_ONLY", savedLoopbackOnly_.c_str(), 1);
        if (made_ >= 2)
            RunQuiet("ip netns del " + phoneNs_);
        if (made_ >= 1)
            RunQuiet("ip netns del " + serverNs_);
        made_ = 0;
    }

    void SetUp() override {
        if (!skipReason_.empty())
            GTEST_SKIP() << skipReason_;
        ASSERT_TRUE(setupError_.empty()) << "namespace set-up failed: " << setupError_;
    }

    void TearDown() override {
        server_.reset();
        if (phone_ >= 0)
            close(phone_);
    }

    static inline std::string skipReason_;
    static inline std::string setupError_;
    static inline std::string serverNs_;
    static inline std::string phoneNs_;
    static inline std::string savedLoopbackOnly_;
    static inline int made_ = 0;

    mirrortest::CallbackRecorder recorder_;
    std::unique_ptr<mirror::CommandServer> server_;
    int phone_ = -1;
};

TEST_F(MirrorKeepAliveTest, APhoneGoneFromTheNetworkIsGivenUpWithinAboutFiveSeconds) {
    uint16_t port = 0;
    ASSERT_TRUE(InNamespace(serverNs_, [&] {
        server_ = std::make_unique<mirror::CommandServer>(&recorder_);
        server_->SetAllowedPeer(kPhoneAddress);
        for (int candidate = 20000; candidate < 21000 && port == 0; ++candidate) {
            if (server_->Listen(uint16_t(candidate)))
                port = uint16_t(candidate);
        }
    }));
    ASSERT_NE(port, 0);
    ASSERT_TRUE(InNamespace(phoneNs_, [&] {
        phone_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        inet_pton(AF_INET, kServerAddress, &server.sin_addr);
        if (phone_ >= 0 && connect(phone_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            close(phone_);
            phone_ = -1;
        }
    }));
    ASSERT_GE(phone_, 0) << "the phone cannot reach the server";

    // The phone connects and is answered; from then on it only listens.
    const std::string request =
        mirrortest::CommandFrame(R"({"version":"1.0","type":0,"data":{"serial":"SN-GONE","name":"phone"}})");
    ASSERT_EQ(send(phone_, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    std::string length, reply;
    ASSERT_TRUE(ReceiveAll(phone_, 4, &length, 5000));
    const uint32_t n = (uint32_t(uint8_t(length[0])) << 24) | (uint32_t(uint8_t(length[1])) << 16) |
                       (uint32_t(uint8_t(length[2])) << 8) | uint32_t(uint8_t(length[3]));
    ASSERT_TRUE(ReceiveAll(phone_, n, &reply, 5000));
    ASSERT_TRUE(recorder_.WaitFor([&] { return !recorder_.connectedLocked().empty(); }, 5000));

    // The phone's link goes down: from here on nothing of the server's reaches it and
    // nothing comes back, as when a phone leaves the network.
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_EQ(RunQuiet("ip -n " + phoneNs_ + " link set qjka-p down"), 0);
    ASSERT_TRUE(recorder_.WaitFor([&] { return !recorder_.disconnectedLocked().empty(); }, 15000))
        << "the vanished phone was never given up";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    std::printf("vanished phone given up after %.2f s\n", seconds);
    EXPECT_EQ(recorder_.Disconnected(), std::vector<std::string>{"SN-GONE"});
    // Last heard just before the link went down: one second idle, then four probes a
    // second apart; the kernel's own count would take ten.
    EXPECT_LT(seconds, 7.5);
}

}  // namespace

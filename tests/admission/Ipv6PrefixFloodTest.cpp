// One IPv6 machine can take any number of addresses of its /64: a thousand of them in
// a test-made namespace, each holding eight silent connections to the real host
// (qj-host-probe, started with the descriptor limits a desktop gives it), count as one
// network. What that network may hold is bounded, the rest is hung up at once, and a
// pupil from another address joins within a second of the time its join takes without
// the flood.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "LanLab.h"
#include "MeetingHost.h"
#include "ProbeProcess.h"
#include "SanitizerRuntime.h"
#include "StaleNamespaces.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "WebSocketServer.h"

namespace {

constexpr int kAddresses = 1000;
constexpr int kConnectionsPerAddress = 8;
constexpr int kMarginMs = 1000;
const char kPrefix[] = "2001:db8:66::";
const char kHostAddress[] = "2001:db8:66::1";

std::string Program(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

int RunQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class Ipv6PrefixFloodTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (run under scripts/with-test-env)";
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
        qjtest::RemoveStaleNamespaces({"qjv6flood-"});
        ns_ = "qjv6flood-" + std::to_string(getpid());
        if (RunQuiet("ip netns add " + ns_) != 0) GTEST_SKIP() << "ip netns is not possible here";
        made_ = true;
        ASSERT_TRUE(work_.Create("qj-v6-flood"));
        // The addresses on the namespace's loopback, without duplicate detection (they
        // are usable at once).
        const std::string batch = work_.path() + "/addresses";
        {
            std::ofstream out(batch);
            out << "link set lo up\n";
            out << "address add " << kHostAddress << "/128 dev lo nodad\n";
            for (int i = 0; i < kAddresses; ++i) out << "address add " << kPrefix << std::hex << 0x1000 + i << std::dec << "/128 dev lo nodad\n";
        }
        ASSERT_EQ(RunQuiet("ip -n " + ns_ + " -batch " + batch), 0);
    }
    void TearDown() override {
        viewers_.clear();
        flood_.reset();
        host_.reset();
        if (made_) RunQuiet("ip netns del " + ns_);
    }

    // argv inside the namespace with a /run of its own: no DNS-SD registration leaves it.
    std::vector<std::string> InNamespace(const std::vector<std::string>& argv) const {
        return qjtest::LanLab::Node::Named(ns_).EnterWithOwnRun(argv);
    }

    // A pupil joining the host at 127.0.0.1 (an address of another network than the
    // flood's); its first picture, in ms from the start of its join, or -1.
    int JoinMs(const std::string& name) {
        viewers_.push_back(std::make_unique<e2e::ProbeProcess>());
        e2e::ProbeProcess& viewer = *viewers_.back();
        EXPECT_TRUE(viewer.Start(InNamespace({Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port", port_,
                                              "--name", name, "--seconds", "60"}),
                                 {"QJ_PIPE_DIR=" + work_.path()}));
        const QJsonObject picture = viewer.WaitEvent(
            [](const QJsonObject& e) { return e.value("event") == "first_picture" || e.value("event") == "join_failed"; },
            30000 * qjtest::kSanitizerTimeScale);
        if (picture.value("event") != "first_picture") {
            std::printf("%s: %s\n", name.c_str(), QJsonDocument(picture).toJson(QJsonDocument::Compact).constData());
            return -1;
        }
        viewer.Signal(SIGTERM);
        return picture.value("ms").toInt();
    }

    std::string ns_;
    bool made_ = false;
    qjtest::TempDir work_;
    std::unique_ptr<e2e::ProbeProcess> host_;
    std::unique_ptr<qjtest::TestProcess> flood_;
    std::string port_;
    std::vector<std::unique_ptr<e2e::ProbeProcess>> viewers_;
};

TEST_F(Ipv6PrefixFloodTest, AThousandAddressesOfOnePrefixCountAsOneNetwork) {
    host_ = std::make_unique<e2e::ProbeProcess>();
    // Not confined to loopback: the server takes IPv6 and IPv4 on every interface of
    // the namespace. Started as many desktops start programs: a soft limit of 1024
    // under a hard one of 4096.
    ASSERT_TRUE(host_->Start(InNamespace({"/usr/bin/prlimit", "--nofile=1024:4096", "--", Program("qj-host-probe"),
                                          "--name", "IPv6", "--source", "rect:0,0,640,360", "--max-viewers", "50"}),
                             {"QJ_LOOPBACK_ONLY=0", "QJ_PIPE_DIR=" + work_.path(), "AVAHI_COMPAT_NOWARN=1"}));
    ASSERT_TRUE(host_->WaitLinePrefix("port=", &port_, 30000 * qjtest::kSanitizerTimeScale));

    const int usual = JoinMs("usual");
    ASSERT_GE(usual, 0) << "the pupil did not join without the flood";

    const int count = kAddresses * kConnectionsPerAddress;
    flood_ = std::make_unique<qjtest::TestProcess>();
    ASSERT_TRUE(flood_->Start(InNamespace({"/usr/bin/python3", std::string(QJ_SOURCE_DIR) + "/tests/admission/idle_peers.py",
                                           "--host", kHostAddress, "--port", port_, "--count", std::to_string(count),
                                           "--from", kPrefix, "--addresses", std::to_string(kAddresses)})));
    std::string line;
    ASSERT_TRUE(flood_->ReadLine(line, 60000));
    ASSERT_EQ(line, "open " + std::to_string(count));
    // The host has taken what one network may hold (its unproven share and as many
    // waiting) and hung up on the rest.
    const int held = MeetingHost::UnprovenPerAddress(50) + WebSocketServer::AdmissionLimits().waitingPerAddress;
    int hungUp = 0;
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < settle && hungUp < count - held) {
        if (flood_->ReadLine(line, 200) && line.rfind("closed ", 0) == 0) ++hungUp;
    }
    std::printf("connections from %d addresses of one /64: %d of %d hung up at once\n", kAddresses, hungUp, count);
    EXPECT_EQ(hungUp, count - held) << "the prefix kept another share than one network's";

    const int flooded = JoinMs("meanwhile");
    std::printf("a pupil from another address: first picture %d ms without the flood, %d ms during it\n", usual,
                flooded);
    ASSERT_GE(flooded, 0) << "the pupil did not join during the flood";
    EXPECT_LE(flooded, usual + kMarginMs * qjtest::kSanitizerTimeScale);
}

}  // namespace

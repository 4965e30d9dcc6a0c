// The test LAN itself: what tests of real classroom links build on must do what it says.
// Nodes on the bridge reach each other by their own addresses, pupils behind the NAT reach
// the host from the router's one address and cannot be reached from outside, each fault
// drops the share of traffic it claims (seen by a real socket and by the lab's counters),
// an outage ends when cleared, and a rate cap holds a transfer near the cap.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "LanLab.h"
#include "WaitUntil.h"

namespace {

using qjtest::LanDirection;
using qjtest::LanLab;
using Node = LanLab::Node;
using TestProcessPtr = std::unique_ptr<qjtest::TestProcess>;

const std::string kPeer = std::string(QJ_TESTS_BIN_DIR) + "/qj-lan-peer";
constexpr int kUdpPort = 9000;
constexpr int kTcpPort = 7000;

LanLab* g_lab = nullptr;
Node *g_host = nullptr, *g_pupil = nullptr, *g_natA = nullptr, *g_natB = nullptr;
std::string g_skip, g_error;

// How a program run in a node ended: its exit code (-1 while running or killed) and its
// last line of output.
struct Outcome {
    int code = -1;
    std::string line;
};

Outcome RunIn(const Node& node, const std::vector<std::string>& args, int timeoutMs) {
    std::vector<std::string> argv = {kPeer};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome outcome;
    auto process = g_lab->Start(node, argv);
    if (!process) return outcome;
    for (std::string line; process->ReadLine(line, timeoutMs);) outcome.line = line;
    const int status = process->Wait(timeoutMs);
    if (status != -1 && WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
    return outcome;
}

// A program in a node that stays up: waits for its first line.
TestProcessPtr StartIn(const Node& node, const std::vector<std::string>& args,
                                             const std::string& readyLine) {
    std::vector<std::string> argv = {kPeer};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = g_lab->Start(node, argv);
    std::string line;
    if (!process || !process->ReadLine(line, 10000) || line != readyLine) return nullptr;
    return process;
}

class LanLabTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_skip = LanLab::Unavailable();
        if (!g_skip.empty()) return;
        g_lab = new LanLab;
        g_error = g_lab->Start();
        if (!g_error.empty()) return;
        g_host = g_lab->AddNode("host", false, &g_error);
        if (g_host) g_pupil = g_lab->AddNode("pupil", false, &g_error);
        if (g_pupil) g_natA = g_lab->AddNode("wifi pupil A", true, &g_error);
        if (g_natA) g_natB = g_lab->AddNode("wifi pupil B", true, &g_error);
        if (g_natB && !g_lab->CountUdpPort(*g_pupil, kUdpPort)) g_error = "a port counter";
    }
    static void TearDownTestSuite() {
        delete g_lab;
        g_lab = nullptr;
    }
    void SetUp() override {
        if (!g_skip.empty()) GTEST_SKIP() << g_skip;
        ASSERT_TRUE(g_error.empty()) << g_error;
    }
    void TearDown() override {
        if (!g_lab || !g_error.empty()) return;
        for (Node* node : {g_host, g_pupil, g_natA, g_natB}) EXPECT_TRUE(g_lab->Clear(*node));
    }

    // Sends count datagrams from one node to another, one every intervalUs; the share that
    // did not reach the receiving socket. The lab's counters of the receiver must have
    // counted exactly what the socket got.
    static double LostShare(const Node& from, const Node& to, int count, int intervalUs) {
        auto sink = StartIn(to, {"udp-sink", std::to_string(kUdpPort)}, "ready");
        EXPECT_TRUE(sink) << "the receiver did not start";
        if (!sink) return -1;
        const LanLab::Traffic before = g_lab->Udp(to), beforePort = g_lab->UdpToPort(to, kUdpPort);
        const Outcome sent = RunIn(from, {"udp-send", to.address, std::to_string(kUdpPort), std::to_string(count), "200",
                                          std::to_string(intervalUs)},
                                   60000);
        EXPECT_EQ(sent.code, 0) << sent.line;
        unsigned long long received = 0, counted = 0, countedOnPort = 0;
        auto settled = [&] {
            std::string line;
            unsigned long long bytes = 0;
            if (!sink->WriteLine("count") || !sink->ReadLine(line, 5000) ||
                std::sscanf(line.c_str(), "packets=%llu bytes=%llu", &received, &bytes) != 2)
                return false;
            counted = g_lab->Udp(to).packets - before.packets;
            countedOnPort = g_lab->UdpToPort(to, kUdpPort).packets - beforePort.packets;
            return received == counted && received == countedOnPort;
        };
        EXPECT_TRUE(qjtest::WaitUntil(settled, 10000))
            << "socket " << received << ", counters " << counted << " and " << countedOnPort << " on the port";
        return 1.0 - static_cast<double>(received) / count;
    }

    static bool Connects(const Node& from, const std::string& address, std::string* peerSeen = nullptr,
                         TestProcessPtr* acceptor = nullptr, int timeoutMs = 10000) {
        const Outcome outcome = RunIn(from, {"tcp-connect", address, std::to_string(kTcpPort), std::to_string(timeoutMs)},
                                      timeoutMs + 10000);
        if (outcome.code != 0) return false;
        std::string line;
        if (peerSeen && acceptor && *acceptor && (*acceptor)->ReadLine(line, 5000)) *peerSeen = line;
        return true;
    }
};

TEST_F(LanLabTest, NodesReachEachOtherAndPupilsBehindTheNatComeFromTheRoutersAddress) {
    auto acceptor = StartIn(*g_host, {"tcp-accept", std::to_string(kTcpPort)}, "listening");
    ASSERT_TRUE(acceptor);
    struct Case {
        Node* from;
        std::string seenAs;
    };
    for (const Case& c : {Case{g_pupil, g_pupil->address}, Case{g_natA, LanLab::kRouterLanAddress},
                          Case{g_natB, LanLab::kRouterLanAddress}}) {
        std::string seen;
        EXPECT_TRUE(Connects(*c.from, g_host->address, &seen, &acceptor)) << c.from->name << " did not reach the host";
        EXPECT_EQ(seen, "peer=" + c.seenAs) << "the host saw " << c.from->name << " as " << seen;
    }
    // Both ways on the bridge; into the NAT'd subnet no connection can be opened.
    auto pupilAcceptor = StartIn(*g_pupil, {"tcp-accept", std::to_string(kTcpPort)}, "listening");
    auto natAcceptor = StartIn(*g_natA, {"tcp-accept", std::to_string(kTcpPort)}, "listening");
    ASSERT_TRUE(pupilAcceptor && natAcceptor);
    EXPECT_TRUE(Connects(*g_host, g_pupil->address));
    EXPECT_FALSE(Connects(*g_host, g_natA->address, nullptr, nullptr, 1000)) << "the NAT let a connection in";
    EXPECT_TRUE(Connects(*g_natB, g_natA->address)) << "pupils behind the same router reach each other";
}

struct FaultCase {
    const char* name;
    std::function<bool(const Node& sender, const Node& receiver)> apply;
    double minLost, maxLost;
    int count, intervalUs;
};

class LanFaultTest : public LanLabTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LanFaultTest, DropsItsShareOfTheTraffic) {
    const FaultCase& c = GetParam();
    ASSERT_TRUE(c.apply(*g_host, *g_pupil)) << "the fault was refused";
    const double lost = LostShare(*g_host, *g_pupil, c.count, c.intervalUs);
    std::printf("%s: %.1f %% lost\n", c.name, lost * 100);
    EXPECT_GE(lost, c.minLost);
    EXPECT_LE(lost, c.maxLost);
}

// Bounds are wide: a few thousand datagrams give a share within a few points, and the
// bursts' timer runs on a machine that may be busy.
const FaultCase kFaults[] = {
    {"None", [](const Node&, const Node&) { return true; }, 0.0, 0.0, 1000, 500},
    {"TenPercentTowardTheReceiver", [](const Node&, const Node& to) { return g_lab->SetLoss(to, 10); }, 0.05, 0.16, 2000,
     250},
    {"ThirtyPercentFromTheSender",
     [](const Node& from, const Node&) { return g_lab->SetLoss(from, 30, LanDirection::FromNode); }, 0.22, 0.38, 2000, 250},
    {"LossTowardAnotherNodeLeavesThisOneAlone", [](const Node& from, const Node&) { return g_lab->SetLoss(from, 50); }, 0.0,
     0.0, 1000, 500},
    {"OutageOfTheReceiver", [](const Node&, const Node& to) { return g_lab->SetOutage(to, true); }, 1.0, 1.0, 500, 1000},
    {"BurstsOf300MsEverySecond", [](const Node&, const Node& to) { return g_lab->StartBursts(to, 300, 1000); }, 0.1, 0.45,
     1500, 2000},
};

INSTANTIATE_TEST_SUITE_P(Faults, LanFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(LanLabTest, AnOutageCutsEverythingUntilItIsCleared) {
    auto acceptor = StartIn(*g_host, {"tcp-accept", std::to_string(kTcpPort)}, "listening");
    ASSERT_TRUE(acceptor);
    ASSERT_TRUE(g_lab->SetOutage(*g_pupil, true));
    EXPECT_FALSE(Connects(*g_pupil, g_host->address, nullptr, nullptr, 1000)) << "a connection got through the outage";
    ASSERT_TRUE(g_lab->SetOutage(*g_pupil, false));
    EXPECT_TRUE(Connects(*g_pupil, g_host->address)) << "the link did not come back";
    EXPECT_EQ(LostShare(*g_host, *g_pupil, 300, 1000), 0.0);
}

TEST_F(LanLabTest, ARateCapHoldsATransferNearTheCap) {
    // kbit/s of a 250 kB transfer from the host to the pupil.
    auto rate = [](const char* what) {
        auto sink = StartIn(*g_pupil, {"tcp-sink", std::to_string(kTcpPort)}, "listening");
        EXPECT_TRUE(sink);
        if (!sink) return -1.0;
        const Outcome sent = RunIn(*g_host, {"tcp-send", g_pupil->address, std::to_string(kTcpPort), "250000"}, 60000);
        EXPECT_EQ(sent.code, 0) << sent.line;
        std::string line;
        unsigned long long bytes = 0;
        long long ms = 0;
        EXPECT_TRUE(sink->ReadLine(line, 30000) && std::sscanf(line.c_str(), "bytes=%llu ms=%lld", &bytes, &ms) == 2) << line;
        EXPECT_EQ(bytes, 250000u);
        const double kbit = ms > 0 ? bytes * 8.0 / ms : 1e9;
        std::printf("%s: %.0f kbit/s\n", what, kbit);
        return kbit;
    };
    ASSERT_TRUE(g_lab->SetRate(*g_pupil, 1000));
    const double capped = rate("capped at 1 Mbit/s");
    EXPECT_GE(capped, 400);
    EXPECT_LE(capped, 1300);
    ASSERT_TRUE(g_lab->SetRate(*g_pupil, 0));
    EXPECT_GE(rate("uncapped"), 2000);
}

}  // namespace

// Hosting on a machine that has interfaces with an address and no carrier: a veth whose
// peer is down, a bridge whose only port is down (docker0 once its containers stopped),
// a link that is down but holds an address. The host runs in one network namespace
// holding such an interface besides its link to the viewer's namespace, which holds one
// of the same kind; neither namespace is confined to loopback, as on a real PC. The link
// gets its carrier only after hosting started, so that the host starts with no interface
// that carries anything. Hosting must start (the push to the host's own relay is loopback
// and needs no other interface), a viewer on the host's machine must join and play
// meanwhile, and once the link is up a viewer from the other namespace must join across
// it and play.
#include "LanLab.h"
#include "ProbeProcess.h"
#include <QJsonDocument>
#include "SanitizerRuntime.h"
#include "StaleNamespaces.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GstWebrtcUtil.h"

namespace {

// The acceptance: hosting starts within 5 s. A generous bound: it takes 1-3 s.
constexpr int kHostingStartMs = 5000;
constexpr int kViewerSeconds = 3;

const char kHostAddress[] = "10.214.0.1";
const char kViewerAddress[] = "10.214.0.2";

int RunQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string ProgramPath(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

// One kind of interface without carrier, made inside a namespace with the given address.
struct DeadInterface {
    const char* name;
    std::vector<std::string> (*commands)(const std::string& ns, const std::string& address);
};

std::vector<std::string> VethWithPeerDown(const std::string& ns, const std::string& address) {
    return {"ip -n " + ns + " link add qjdead0 type veth peer name qjdead1",
            "ip -n " + ns + " addr add " + address + "/24 dev qjdead0", "ip -n " + ns + " link set qjdead0 up"};
}

std::vector<std::string> BridgeWithPortDown(const std::string& ns, const std::string& address) {
    return {"ip -n " + ns + " link add qjdeadbr type bridge",
            "ip -n " + ns + " link add qjdead0 type veth peer name qjdead1",
            "ip -n " + ns + " link set qjdead0 master qjdeadbr",
            "ip -n " + ns + " addr add " + address + "/24 dev qjdeadbr", "ip -n " + ns + " link set qjdeadbr up"};
}

std::vector<std::string> DownLinkWithAddress(const std::string& ns, const std::string& address) {
    return {"ip -n " + ns + " link add qjdead0 type veth peer name qjdead1",
            "ip -n " + ns + " addr add " + address + "/24 dev qjdead0"};
}

const DeadInterface kCases[] = {
    {"VethWhosePeerIsDown", &VethWithPeerDown},
    {"BridgeWhosePortIsDown", &BridgeWithPortDown},
    {"DownLinkHoldingAnAddress", &DownLinkWithAddress},
};

class DeadInterfaceHostingTest : public ::testing::TestWithParam<DeadInterface> {
protected:
    static void SetUpTestSuite() {
        // The plugin registry of a fresh environment is built by the first process that
        // starts GStreamer; built here, so that the host's start is not timed with it.
        qjgst::EnsureGstInit();
        qjtest::RemoveStaleNamespaces({"qjdead-h-", "qjdead-v-"});  // left by killed runs
    }

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
        const std::string tag = std::to_string(getpid());
        hostNs_ = "qjdead-h-" + tag;
        viewerNs_ = "qjdead-v-" + tag;
        if (RunQuiet("ip netns add " + hostNs_) != 0) GTEST_SKIP() << "ip netns is not possible here";
        made_ = 1;
        ASSERT_EQ(RunQuiet("ip netns add " + viewerNs_), 0);
        made_ = 2;
        ASSERT_TRUE(pipes_.Create("qj-dead-if"));
        std::vector<std::string> commands = {
            "ip -n " + hostNs_ + " link set lo up",
            "ip -n " + viewerNs_ + " link set lo up",
            "ip -n " + hostNs_ + " link add qjlink type veth peer name qjlink netns " + viewerNs_,
            "ip -n " + hostNs_ + " addr add " + kHostAddress + "/24 dev qjlink",
            "ip -n " + viewerNs_ + " addr add " + kViewerAddress + "/24 dev qjlink",
            // The viewer's end stays down until hosting has started: until then the host
            // has no interface with carrier at all, as a PC with its cable out.
            "ip -n " + hostNs_ + " link set qjlink up",
        };
        for (const std::string& c : GetParam().commands(hostNs_, "10.77.0.1")) commands.push_back(c);
        for (const std::string& c : GetParam().commands(viewerNs_, "10.78.0.1")) commands.push_back(c);
        for (const std::string& command : commands) ASSERT_EQ(RunQuiet(command), 0) << command;
    }

    void TearDown() override {
        viewer_.reset();
        host_.reset();
        if (made_ >= 1) RunQuiet("ip netns del " + hostNs_);
        if (made_ >= 2) RunQuiet("ip netns del " + viewerNs_);
        made_ = 0;
    }

    static bool HasCarrier(const std::string& ns) {
        return RunQuiet("ip -n " + ns + " link show qjlink | grep -q LOWER_UP") == 0;
    }

    // argv run inside ns with a /run of its own: without the machine's system bus, no
    // DNS-SD registration leaves the test. Not confined to loopback, as on a real PC.
    bool StartIn(e2e::ProbeProcess* probe, const std::string& ns, std::vector<std::string> argv) {
        return probe->Start(qjtest::LanLab::Node::Named(ns).EnterWithOwnRun(argv),
                            {"QJ_LOOPBACK_ONLY=0", "QJ_PIPE_DIR=" + pipes_.path(), "AVAHI_COMPAT_NOWARN=1"});
    }

    void ExpectJoinsAndPlays(const std::string& ns, const std::string& host, const std::string& port,
                             const char* where) {
        viewer_ = std::make_unique<e2e::ProbeProcess>();
        ASSERT_TRUE(StartIn(viewer_.get(), ns,
                            {ProgramPath("qj-viewer-probe"), "--host", host, "--port", port, "--name", "Pupil",
                             "--seconds", std::to_string(kViewerSeconds)}));
        const QJsonObject summary =
            viewer_->WaitEvent("summary", (kViewerSeconds + 20) * 1000 * qjtest::kSanitizerTimeScale);
        ASSERT_FALSE(summary.isEmpty()) << "the viewer " << where << " never finished";
        EXPECT_TRUE(summary.value("joined").toBool()) << where;
        EXPECT_GT(summary.value("pictures").toInt(), 0) << "the viewer " << where << " showed nothing";
        const int firstPictureMs = summary.value("first_picture_ms").toInt(-1);
        EXPECT_GE(firstPictureMs, 0) << where;
        std::printf("%s: the viewer %s showed its first picture after %d ms, %d pictures, %s\n", GetParam().name,
                    where, firstPictureMs, summary.value("pictures").toInt(),
                    QJsonDocument(summary.value("timeline").toObject()).toJson(QJsonDocument::Compact).constData());
        viewer_->Wait(5000);
    }

    std::string hostNs_, viewerNs_;
    int made_ = 0;
    qjtest::TempDir pipes_;
    std::unique_ptr<e2e::ProbeProcess> host_;
    std::unique_ptr<e2e::ProbeProcess> viewer_;
};

TEST_P(DeadInterfaceHostingTest, HostingStartsAndViewersOnThisMachineAndFromAnotherNamespaceJoinAndPlay) {
    host_ = std::make_unique<e2e::ProbeProcess>();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartIn(host_.get(), hostNs_, {ProgramPath("qj-host-probe"), "--name", "Dead interface"}));
    std::string port;
    const bool up = host_->WaitLinePrefix("port=", &port, kHostingStartMs * qjtest::kSanitizerTimeScale);
    const auto hostingMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(up) << "hosting did not start within " << kHostingStartMs << " ms";
    std::printf("%s: hosting started in %lld ms\n", GetParam().name, static_cast<long long>(hostingMs));

    // A viewer on the host's own machine while it still has no interface with carrier.
    ExpectJoinsAndPlays(hostNs_, "127.0.0.1", port, "on this machine");

    // The cable goes in. The viewer's default route leads to the host, so that its checks
    // to the host's dead addresses go somewhere and are lost there, as on a LAN.
    ASSERT_EQ(RunQuiet("ip -n " + viewerNs_ + " link set qjlink up"), 0);
    ASSERT_TRUE(qjtest::WaitUntil([&] { return HasCarrier(hostNs_) && HasCarrier(viewerNs_); }, 10000))
        << "the link between the namespaces did not come up";
    ASSERT_EQ(RunQuiet("ip -n " + viewerNs_ + " route add default via " + std::string(kHostAddress)), 0);
    ExpectJoinsAndPlays(viewerNs_, kHostAddress, port, "from another namespace");
}

INSTANTIATE_TEST_SUITE_P(NoCarrier, DeadInterfaceHostingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DeadInterface>& info) { return info.param.name; });

}  // namespace

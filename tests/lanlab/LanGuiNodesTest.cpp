// The user-driven tests' nodes on the LAN lab: each node's own Avahi serves its subnet
// only, so a pupil on the school's LAN finds the teacher's share by DNS-SD while a pupil
// behind the classroom router does not (multicast stays on its side), reaching the
// teacher only by address and from the router's address; programs the lab starts in a
// node meet that node's daemons; cutting a pupil's link cuts it.
#include <gtest/gtest.h>

#include <string>

#include "GuiNode.h"
#include "WaitUntil.h"

namespace {

const std::string kPeer = std::string(QJ_TESTS_BIN_DIR) + "/qj-lan-peer";

// The teacher's address as a browse from node finds the test service, or "".
std::string Browse(qjtest::LanLab& lab, const guie2e::Node& node) {
    auto browse = lab.Start(*node.lan, {"/usr/bin/avahi-browse", "--terminate", "--resolve", "--parsable", "_qjlab._tcp"});
    std::string found;
    for (std::string line; browse && browse->ReadLine(line, 10000);)
        if (line.rfind("=;", 0) == 0) {
            // =;iface;protocol;name;type;domain;host;address;port;txt
            size_t at = 0;
            for (int field = 0; field < 7 && at != std::string::npos; ++field) at = line.find(';', at + 1);
            if (at != std::string::npos) found = line.substr(at + 1, line.find(';', at + 1) - at - 1);
        }
    return found;
}

TEST(LanGuiNodes, PupilsFindTheTeacherOnTheirOwnSubnetAndReachItAcrossTheRouter) {
    guie2e::NodePair nodes;
    guie2e::Topology topology;
    topology.lan = true;
    topology.natPupils = 1;
    bool skip = false;
    const std::string error = nodes.Start(&skip, topology);
    if (skip) GTEST_SKIP() << error;
    ASSERT_EQ(error, "");
    qjtest::LanLab& lab = *nodes.Lab();
    guie2e::Node &teacher = nodes.A(), &pupil = nodes.B(), &wifiPupil = nodes.NatPupil(0);

    auto publisher = lab.Start(*teacher.lan, {"/bin/sh", "-c", "exec /usr/bin/avahi-publish -s Lesson _qjlab._tcp 9000 2>&1"});
    std::string rest;
    ASSERT_TRUE(publisher && publisher->WaitForPrefix("Established under name", rest, 15000))
        << "the teacher's Avahi did not take the service";
    std::string seen;
    EXPECT_TRUE(qjtest::WaitUntil([&] { return (seen = Browse(lab, pupil)) == teacher.address; }, 20000))
        << "the pupil on the LAN found " << (seen.empty() ? "nothing" : seen);
    EXPECT_EQ(Browse(lab, wifiPupil), "") << "multicast crossed the router";

    auto acceptor = lab.Start(*teacher.lan, {kPeer, "tcp-accept", "7000"});
    std::string line;
    ASSERT_TRUE(acceptor && acceptor->ReadLine(line, 10000) && line == "listening");
    auto connect = [&](const guie2e::Node& from, int timeoutMs) {
        auto client = lab.Start(*from.lan, {kPeer, "tcp-connect", teacher.address, "7000", std::to_string(timeoutMs)});
        return client && client->Wait(timeoutMs + 10000) == 0;
    };
    ASSERT_TRUE(connect(wifiPupil, 10000)) << "the pupil behind the router did not reach the teacher";
    ASSERT_TRUE(acceptor->ReadLine(line, 5000));
    EXPECT_EQ(line, std::string("peer=") + qjtest::LanLab::kRouterLanAddress);

    ASSERT_TRUE(lab.SetOutage(*pupil.lan, true));
    EXPECT_FALSE(connect(pupil, 1000)) << "a cut link let a connection through";
    ASSERT_TRUE(lab.SetOutage(*pupil.lan, false));
    EXPECT_TRUE(connect(pupil, 10000)) << "the pupil's link did not come back";
}

}  // namespace

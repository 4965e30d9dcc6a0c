// What strangers may hold of the host's WebSocket server: unproven connections bounded
// per network (an IPv6 /64 counting as one) and in all, the rest waiting their turn and
// handed over to be refused once they waited too long or the owner takes nobody, and how
// peers' addresses are grouped. Raw clients come from loopback addresses of their own
// (127.0.0.0/8 stands for the machines of a LAN); the server runs on a thread of its own,
// as it does in the host, with a stand-in owner that refuses what is handed over past the
// bound.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MeetingProtocol.h"
#include "PeerAddress.h"
#include "RawViewer.h"
#include "WaitUntil.h"
#include "WebSocketServer.h"

namespace {

using qjtest::RawViewer;

TEST(PeerAddress, PerAddressRulesCountAnIpv6PrefixAsOneNetwork) {
    const struct {
        const char* address;
        const char* group;
    } cases[] = {
        {"192.168.1.5", "192.168.1.5"},
        {"::ffff:10.0.0.7", "10.0.0.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"fe80::1:2:3:4", "fe80::/64"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PeerAddress::Group(c.address), c.group) << c.address;

    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:10.1.2.3", &mapped.sin6_addr);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::9", &v6.sin6_addr);
    EXPECT_EQ(PeerAddress::Text(reinterpret_cast<sockaddr*>(&v4), sizeof v4), "10.1.2.3");
    EXPECT_EQ(PeerAddress::Text(reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), "10.1.2.3");
    EXPECT_EQ(PeerAddress::Text(reinterpret_cast<sockaddr*>(&v6), sizeof v6), "2001:db8::9");
    EXPECT_EQ(PeerAddress::Text(reinterpret_cast<sockaddr*>(&v6), sizeof v4), "") << "a short address";
    EXPECT_EQ(PeerAddress::Text(nullptr, 0), "");
}

// The server on a thread of its own; calls into it are run there, between service steps.
class ServerThread : public WebSocketServerCallback {
public:
    explicit ServerThread(const WebSocketServer::AdmissionLimits& limits) : server_(this) {
        server_.SetAdmissionLimits(limits);
        port_ = server_.CreateOnFirstFreePort(19601, 19700);
        if (port_ != 0) thread_ = std::thread([this] { Run(); });
    }
    ~ServerThread() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    uint16_t Port() const { return port_; }

    // Runs on the server's thread and waits for it.
    void Call(const std::function<void(WebSocketServer&)>& work) {
        std::atomic<bool> done{false};
        {
            std::lock_guard<std::mutex> guard(lock_);
            calls_.push_back([&] {
                work(server_);
                done = true;
            });
        }
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The connections handed over so far, in order.
    std::vector<lws*> Connected() {
        std::lock_guard<std::mutex> guard(lock_);
        return connected_;
    }

    void OnConnected(lws* connection, std::string) override {
        // As the host does with a connection handed over past its network's bound.
        if (server_.IsOverBound(connection)) {
            server_.Close(connection, MeetingProtocol::kCloseNetworkBusy);
            return;
        }
        std::lock_guard<std::mutex> guard(lock_);
        connected_.push_back(connection);
    }
    void OnMessage(lws*, std::string) override {}
    void OnClosed(lws*) override {}

private:
    void Run() {
        while (!stop_) {
            std::vector<std::function<void()>> calls;
            {
                std::lock_guard<std::mutex> guard(lock_);
                calls.swap(calls_);
            }
            for (auto& call : calls) call();
            std::vector<pollfd> fds;
            server_.AppendPollFds(&fds);
            const int hint = server_.WaitHintMs();
            poll(fds.data(), nfds_t(fds.size()), hint < 0 || hint > 5 ? 5 : hint);
            server_.Service(0);
        }
    }

    WebSocketServer server_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::function<void()>> calls_;
    std::vector<lws*> connected_;
    std::thread thread_;
};

// A raw client that has sent its upgrade from `from` and not yet read the answer.
std::unique_ptr<RawViewer> Knock(uint16_t port, const std::string& from) {
    auto client = std::make_unique<RawViewer>();
    if (!client->Connect(port, from) || !client->Send(RawViewer::Upgrade(port, "VG9t"))) return nullptr;
    return client;
}

WebSocketServer::AdmissionLimits Limits(int perAddress, int waiting, int total, int waitMs) {
    WebSocketServer::AdmissionLimits limits;
    limits.unprovenPerAddress = perAddress;
    limits.waitingPerAddress = waiting;
    limits.unprovenTotal = total;
    limits.waitMs = waitMs;
    return limits;
}

TEST(WebSocketAdmission, ConnectionsBeyondTheirNetworksBoundWaitTheirTurn) {
    ServerThread server(Limits(2, 3, 100, 20000));
    ASSERT_NE(server.Port(), 0);
    std::vector<std::unique_ptr<RawViewer>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(Knock(server.Port(), "127.0.0.2"));
        ASSERT_NE(clients.back(), nullptr);
    }
    // Two are taken, three wait unanswered, the sixth is hung up before a byte is read.
    EXPECT_TRUE(clients[0]->WaitUpgraded(5000));
    EXPECT_TRUE(clients[1]->WaitUpgraded(5000));
    EXPECT_EQ(clients[5]->WaitClosed(5000), 0);
    for (int i = 2; i < 5; ++i) EXPECT_FALSE(clients[size_t(i)]->WaitUpgraded(200)) << i << " was let in early";
    // Another network is not held up by them.
    auto other = Knock(server.Port(), "127.0.0.3");
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->WaitUpgraded(5000));

    // One that proves itself frees its place for the next (and, as the first of its
    // network to play, one more); so does one that leaves.
    // The client may read its upgrade before the server has told its owner.
    ASSERT_TRUE(qjtest::WaitUntil([&] { return server.Connected().size() == 3u; }, 5000));
    const std::vector<lws*> connected = server.Connected();
    server.Call([&](WebSocketServer& s) { s.SetProven(connected[0], true); });
    EXPECT_TRUE(clients[2]->WaitUpgraded(5000));
    EXPECT_TRUE(clients[3]->WaitUpgraded(5000));
    EXPECT_FALSE(clients[4]->WaitUpgraded(200));
    clients[1]->Close();
    EXPECT_TRUE(clients[4]->WaitUpgraded(5000));
    // Counted again once it no longer plays: the next one keeps waiting.
    server.Call([&](WebSocketServer& s) { s.SetProven(connected[0], false); });
    int held = 0;
    server.Call([&](WebSocketServer& s) { held = s.UnprovenFrom("127.0.0.2"); });
    EXPECT_EQ(held, 4) << "the proven one, the third, the fourth and the fifth";
    auto next = Knock(server.Port(), "127.0.0.2");
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next->WaitUpgraded(300));
}

TEST(WebSocketAdmission, AConnectionThatWaitedTooLongOrThatNobodyWouldTakeIsToldWhy) {
    ServerThread server(Limits(1, 4, 100, 600));
    ASSERT_NE(server.Port(), 0);
    auto first = Knock(server.Port(), "127.0.0.2");
    ASSERT_TRUE(first->WaitUpgraded(5000));
    auto waits = Knock(server.Port(), "127.0.0.2");
    const auto knocked = std::chrono::steady_clock::now();
    ASSERT_TRUE(waits->WaitUpgraded(10000)) << "never handed over";
    EXPECT_GE(std::chrono::steady_clock::now() - knocked, std::chrono::milliseconds(500));
    EXPECT_EQ(waits->WaitClosed(5000), MeetingProtocol::kCloseNetworkBusy);

    // With the owner taking nobody (its share is full or locked), nobody waits for a
    // place that would be refused anyway: the owner tells the reason at once.
    server.Call([](WebSocketServer& s) {
        auto limits = s.Limits();
        limits.admitting = false;
        limits.waitMs = 20000;
        s.SetAdmissionLimits(limits);
    });
    auto refused = Knock(server.Port(), "127.0.0.2");
    ASSERT_TRUE(refused->WaitUpgraded(3000));
    EXPECT_EQ(refused->WaitClosed(5000), MeetingProtocol::kCloseNetworkBusy);
}

// With the server's whole bound taken, a network's first connection still gets in, and
// of those waiting, the network that holds fewest goes first.
TEST(WebSocketAdmission, ACrowdedServerServesTheLeastServedNetworkFirst) {
    ServerThread server(Limits(4, 8, 3, 20000));
    ASSERT_NE(server.Port(), 0);
    std::vector<std::unique_ptr<RawViewer>> crowd;
    for (int i = 0; i < 3; ++i) {
        crowd.push_back(Knock(server.Port(), "127.0.0.2"));
        ASSERT_TRUE(crowd.back()->WaitUpgraded(5000)) << i;
    }
    auto firstOfItsNetwork = Knock(server.Port(), "127.0.0.3");
    EXPECT_TRUE(firstOfItsNetwork->WaitUpgraded(5000)) << "a network of its own was kept waiting";
    auto crowdMore = Knock(server.Port(), "127.0.0.2");
    auto secondOfItsNetwork = Knock(server.Port(), "127.0.0.3");
    EXPECT_FALSE(crowdMore->WaitUpgraded(200));
    EXPECT_FALSE(secondOfItsNetwork->WaitUpgraded(200));

    ASSERT_TRUE(qjtest::WaitUntil([&] { return server.Connected().size() == 4u; }, 5000));
    std::vector<lws*> connected = server.Connected();
    // The lone network's member plays: its next one goes before the crowd's.
    server.Call([&](WebSocketServer& s) { s.SetProven(connected[3], true); });
    EXPECT_TRUE(secondOfItsNetwork->WaitUpgraded(5000));
    EXPECT_FALSE(crowdMore->WaitUpgraded(200));
    // The crowd's own members play: its next one goes once the server is below its bound.
    server.Call([&](WebSocketServer& s) { s.SetProven(connected[0], true); });
    EXPECT_FALSE(crowdMore->WaitUpgraded(200)) << "the server went past its bound";
    server.Call([&](WebSocketServer& s) { s.SetProven(connected[1], true); });
    EXPECT_TRUE(crowdMore->WaitUpgraded(5000));
}

// A class arriving together on a slow host: each member that starts playing lets its
// network bring one more in besides the place it frees, so the class keeps coming in as
// fast as its pupils start; a member proving itself again earns nothing more, and the
// room lasts only as long as a connection may wait.
TEST(WebSocketAdmission, ANetworkWhoseMembersStartPlayingBringsMoreIn) {
    // Long enough that nobody's wait runs out before the progress is looked at.
    const int waitMs = 8000;
    ServerThread server(Limits(2, 8, 100, waitMs));
    ASSERT_NE(server.Port(), 0);
    std::vector<std::unique_ptr<RawViewer>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(Knock(server.Port(), "127.0.0.2"));
        ASSERT_NE(clients.back(), nullptr);
    }
    EXPECT_TRUE(clients[0]->WaitUpgraded(5000));
    EXPECT_TRUE(clients[1]->WaitUpgraded(5000));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return server.Connected().size() == 2u; }, 5000));
    const auto room = [&server] {
        int n = 0;
        server.Call([&](WebSocketServer& s) { n = s.RoomFrom("127.0.0.2"); });
        return n;
    };
    EXPECT_EQ(room(), 2);

    // The first plays: the place it frees and one more go to those waiting.
    lws* firstToPlay = server.Connected()[0];
    server.Call([&](WebSocketServer& s) { s.SetProven(firstToPlay, true); });
    EXPECT_TRUE(clients[2]->WaitUpgraded(5000));
    EXPECT_TRUE(clients[3]->WaitUpgraded(5000)) << "a network whose members play got no more room";
    EXPECT_FALSE(clients[4]->WaitUpgraded(200));
    EXPECT_EQ(room(), 3);

    // Offering again and playing again is no new progress.
    server.Call([&](WebSocketServer& s) {
        s.SetProven(firstToPlay, false);
        s.SetProven(firstToPlay, true);
    });
    EXPECT_EQ(room(), 3);
    EXPECT_FALSE(clients[4]->WaitUpgraded(300)) << "one member proving itself twice earned twice";

    // Without further progress the network is back to its bound, and those that waited
    // too long are told why.
    EXPECT_TRUE(qjtest::WaitUntil([&] { return room() == 2; }, 3 * waitMs));
    for (size_t i : {4u, 5u}) {
        ASSERT_TRUE(clients[i]->WaitUpgraded(3 * waitMs)) << i << " was never handed over";
        EXPECT_EQ(clients[i]->WaitClosed(5000), MeetingProtocol::kCloseNetworkBusy) << i;
    }
}

}  // namespace

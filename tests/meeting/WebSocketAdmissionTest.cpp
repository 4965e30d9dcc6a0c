// What strangers may hold of the host's WebSocket server: unproven connections bounded
// per network (an IPv6 /64 counting as one) and in all, the rest waiting their turn in
// their network's lobby (read and answered, not yet handed to the owner) and handed over
// to be refused once they waited too long or the owner takes nobody; connections that
// say nothing making room for those that are joining; and how peers' addresses are
// grouped. Raw clients come from loopback addresses of their own (127.0.0.0/8 stands for
// the machines of a LAN); the server runs on a thread of its own, as it does in the host,
// with a stand-in owner that greets what it is handed ("told") and refuses what is handed
// over past the bound.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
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
        std::promise<void> done;
        {
            std::lock_guard<std::mutex> guard(lock_);
            calls_.push_back([&] {
                work(server_);
                done.set_value();
            });
        }
        done.get_future().wait();
    }

    // The connections handed over so far, in order.
    std::vector<lws*> Connected() {
        std::lock_guard<std::mutex> guard(lock_);
        return connected_;
    }
    // What the owner heard, as "<index in Connected()>:<message>" lines.
    std::vector<std::string> Heard() {
        std::lock_guard<std::mutex> guard(lock_);
        return heard_;
    }

    void OnConnected(lws* connection, std::string) override {
        // As the host does with a connection handed over past its network's bound.
        if (server_.IsOverBound(connection)) {
            server_.Close(connection, MeetingProtocol::kCloseNetworkBusy);
            return;
        }
        server_.Send(connection, "told");
        std::lock_guard<std::mutex> guard(lock_);
        connected_.push_back(connection);
    }
    void OnMessage(lws* connection, std::string message) override {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = std::find(connected_.begin(), connected_.end(), connection);
        if (it != connected_.end()) heard_.push_back(std::to_string(it - connected_.begin()) + ":" + message);
    }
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
    std::vector<std::string> heard_;
    std::thread thread_;
};

// Reads the upgrade's answer once: frames are read only after it.
bool Upgraded(RawViewer& client, int timeoutMs) { return client.Upgraded() || client.WaitUpgraded(timeoutMs); }

// The owner took the connection (and greeted it) within timeoutMs.
bool Told(RawViewer& client, int timeoutMs) {
    return Upgraded(client, timeoutMs) && client.WaitForFrame("1:told", timeoutMs);
}

// Two turns of the server's loop: what a client sent before this has been read.
void Settle(ServerThread& server) {
    server.Call([](WebSocketServer&) {});
    server.Call([](WebSocketServer&) {});
}

// The close frame's code within timeoutMs (see RawViewer::WaitClosed), once answered.
int Closed(RawViewer& client, int timeoutMs) {
    if (!Upgraded(client, timeoutMs)) return client.WaitClosed(0);
    return client.WaitClosed(timeoutMs);
}

// A raw client that has sent its upgrade from `from` and not yet read the answer.
std::unique_ptr<RawViewer> Knock(uint16_t port, const std::string& from) {
    auto client = std::make_unique<RawViewer>();
    if (!client->Connect(port, from) || !client->Send(RawViewer::Upgrade(port, "VG9t"))) return nullptr;
    return client;
}

// A viewer's join: its upgrade, and as soon as that is answered its first request.
std::unique_ptr<RawViewer> Join(uint16_t port, const std::string& from) {
    auto client = Knock(port, from);
    if (!client || !client->WaitUpgraded(5000) || !client->Send(RawViewer::TextFrame("play address"))) return nullptr;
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
    for (int i = 0; i < 5; ++i) {
        clients.push_back(Join(server.Port(), "127.0.0.2"));
        ASSERT_NE(clients.back(), nullptr);
    }
    // Two are taken; three wait, read and answered but not handed over.
    EXPECT_TRUE(Told(*clients[0], 5000));
    EXPECT_TRUE(Told(*clients[1], 5000));
    for (int i = 2; i < 5; ++i) {
        EXPECT_TRUE(Upgraded(*clients[size_t(i)], 5000)) << i;
        EXPECT_FALSE(Told(*clients[size_t(i)], 200)) << i << " was let in early";
    }
    // Another network is not held up by them.
    auto other = Join(server.Port(), "127.0.0.3");
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(Told(*other, 5000));

    // One that proves itself frees its place for the next (and, as the first of its
    // network to play, one more); so does one that leaves.
    ASSERT_TRUE(qjtest::WaitUntil([&] { return server.Connected().size() == 3u; }, 5000));
    const std::vector<lws*> connected = server.Connected();
    server.Call([&](WebSocketServer& s) { s.SetProven(connected[0], true); });
    EXPECT_TRUE(Told(*clients[2], 5000));
    EXPECT_TRUE(Told(*clients[3], 5000));
    EXPECT_FALSE(Told(*clients[4], 200));
    clients[1]->Close();
    EXPECT_TRUE(Told(*clients[4], 5000));
    // Counted again once it no longer plays: the next one keeps waiting.
    server.Call([&](WebSocketServer& s) { s.SetProven(connected[0], false); });
    int held = 0;
    server.Call([&](WebSocketServer& s) { held = s.UnprovenFrom("127.0.0.2"); });
    EXPECT_EQ(held, 4) << "the proven one, the third, the fourth and the fifth";
    auto next = Join(server.Port(), "127.0.0.2");
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(Told(*next, 300));
}

// A lobby full of sockets that say nothing: each newcomer is read and takes the place
// of the oldest of them, and while one that spoke waits, members that have said nothing
// since their handshake make room for it; what it said reaches the owner after it is
// taken. A lobby whose every connection spoke refuses the newcomer, and says why.
TEST(WebSocketAdmission, ConnectionsThatSayNothingMakeRoomForThoseJoining) {
    ServerThread server(Limits(2, 3, 100, 20000));
    ASSERT_NE(server.Port(), 0);
    std::vector<std::unique_ptr<RawViewer>> idle;
    for (int i = 0; i < 5; ++i) {
        idle.push_back(Knock(server.Port(), "127.0.0.2"));
        ASSERT_NE(idle.back(), nullptr);
        ASSERT_TRUE(Upgraded(*idle.back(), 5000)) << i;
    }
    ASSERT_TRUE(qjtest::WaitUntil([&] { return server.Connected().size() == 2u; }, 5000));
    const auto membersTaken = std::chrono::steady_clock::now();
    // A raw socket that sends nothing at all, then one that joins and speaks at once.
    auto mute = std::make_unique<RawViewer>();
    ASSERT_TRUE(mute->Connect(server.Port(), "127.0.0.2"));
    EXPECT_EQ(Closed(*idle[2], 5000), MeetingProtocol::kClosePolicy) << "the oldest silent one made room";
    auto pupil = Knock(server.Port(), "127.0.0.2");
    ASSERT_NE(pupil, nullptr);
    ASSERT_TRUE(Upgraded(*pupil, 5000));
    ASSERT_TRUE(pupil->Send(RawViewer::TextFrame("play address, please")));
    Settle(server);
    EXPECT_EQ(Closed(*idle[3], 5000), MeetingProtocol::kClosePolicy) << "the next oldest silent one made room";
    // Taken once a silent member has said nothing for its first word's time, before the
    // older ones that never spoke.
    ASSERT_TRUE(Told(*pupil, WebSocketServer::kFirstWordMs + 5000));
    // (The members were taken a little before this test saw it.)
    EXPECT_GE(std::chrono::steady_clock::now() - membersTaken,
              std::chrono::milliseconds(WebSocketServer::kFirstWordMs - 200));
    // One of the two silent members made room (both were taken at once).
    const int first = Closed(*idle[0], 300), second = Closed(*idle[1], 300);
    EXPECT_EQ(std::min(first, second), -1);
    EXPECT_EQ(std::max(first, second), MeetingProtocol::kClosePolicy);
    RawViewer& kept = *idle[first == -1 ? 0 : 1];
    EXPECT_FALSE(Told(*idle[4], 200));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return server.Heard().size() == 1u; }, 5000));
    EXPECT_EQ(server.Heard()[0], "2:play address, please");
    // A member that spoke stays.
    ASSERT_TRUE(kept.Send(RawViewer::TextFrame("here")));
    Settle(server);
    auto another = Knock(server.Port(), "127.0.0.2");
    ASSERT_TRUE(Upgraded(*another, 5000));
    ASSERT_TRUE(another->Send(RawViewer::TextFrame("me too")));
    Settle(server);
    EXPECT_EQ(Closed(kept, WebSocketServer::kFirstWordMs + 1000), -1) << "a member that spoke was let go";
    EXPECT_FALSE(Told(*another, 200));

    EXPECT_EQ(mute->WaitClosed(100), -1) << "the mute socket was closed before a newcomer needed its place";

    // Two more join and speak: the two left that said nothing make room for them, the
    // one that never sent its request hung up. Now every one waiting has spoken: the
    // next newcomer is refused, and told why.
    std::vector<std::unique_ptr<RawViewer>> speakers;
    for (int i = 0; i < 2; ++i) {
        speakers.push_back(Knock(server.Port(), "127.0.0.2"));
        ASSERT_TRUE(Upgraded(*speakers.back(), 5000));
        ASSERT_TRUE(speakers.back()->Send(RawViewer::TextFrame("joining")));
        Settle(server);
    }
    EXPECT_EQ(Closed(*idle[4], 5000), MeetingProtocol::kClosePolicy);
    EXPECT_EQ(mute->WaitClosed(5000), 0);
    auto late = Knock(server.Port(), "127.0.0.2");
    ASSERT_TRUE(Upgraded(*late, 5000));
    EXPECT_EQ(Closed(*late, 5000), MeetingProtocol::kCloseNetworkBusy);
    for (auto& speaker : speakers) EXPECT_EQ(Closed(*speaker, 100), -1);
}

TEST(WebSocketAdmission, AConnectionThatWaitedTooLongOrThatNobodyWouldTakeIsToldWhy) {
    ServerThread server(Limits(1, 4, 100, 600));
    ASSERT_NE(server.Port(), 0);
    auto first = Knock(server.Port(), "127.0.0.2");
    ASSERT_TRUE(Told(*first, 5000));
    auto waits = Knock(server.Port(), "127.0.0.2");
    const auto knocked = std::chrono::steady_clock::now();
    EXPECT_EQ(Closed(*waits, 10000), MeetingProtocol::kCloseNetworkBusy);
    EXPECT_GE(std::chrono::steady_clock::now() - knocked, std::chrono::milliseconds(500));

    // With the owner taking nobody (its share is locked), nobody waits for a place that
    // would be refused anyway: the owner tells the reason at once.
    server.Call([](WebSocketServer& s) {
        auto limits = s.Limits();
        limits.admitting = false;
        limits.waitMs = 20000;
        s.SetAdmissionLimits(limits);
    });
    auto refused = Knock(server.Port(), "127.0.0.2");
    ASSERT_TRUE(Upgraded(*refused, 3000));
    EXPECT_EQ(Closed(*refused, 5000), MeetingProtocol::kCloseNetworkBusy);
}

// A full share with a place that may free: newcomers wait for it instead of being
// refused at once, the place that frees goes to the network that holds none before the
// one that holds them all, and one that waited out its time is told why.
TEST(WebSocketAdmission, AFreedPlaceOfAFullShareGoesToTheNetworkHoldingFewest) {
    ServerThread server(Limits(4, 8, 100, 20000));
    ASSERT_NE(server.Port(), 0);
    std::vector<std::unique_ptr<RawViewer>> crowd;
    for (int i = 0; i < 3; ++i) {
        crowd.push_back(Join(server.Port(), "127.0.0.2"));
        ASSERT_TRUE(Told(*crowd.back(), 5000)) << i;
    }
    ASSERT_TRUE(qjtest::WaitUntil([&] { return server.Connected().size() == 3u; }, 5000));
    const std::vector<lws*> connected = server.Connected();
    server.Call([&](WebSocketServer& s) {
        for (lws* c : connected) s.SetProven(c, true);
        auto limits = s.Limits();
        limits.places = 0;
        s.SetAdmissionLimits(limits);
    });
    auto crowdMore = Join(server.Port(), "127.0.0.2");
    auto lone = Join(server.Port(), "127.0.0.3");
    ASSERT_TRUE(crowdMore && lone);
    EXPECT_FALSE(Told(*crowdMore, 300));
    EXPECT_FALSE(Told(*lone, 10));
    // One place frees.
    server.Call([&](WebSocketServer& s) {
        auto limits = s.Limits();
        limits.places = 1;
        s.SetAdmissionLimits(limits);
    });
    EXPECT_TRUE(Told(*lone, 5000)) << "the network holding none waited behind the one holding them all";
    EXPECT_FALSE(Told(*crowdMore, 300));
    // Out of time while nothing frees: handed over, and refused.
    server.Call([&](WebSocketServer& s) {
        auto limits = s.Limits();
        limits.waitMs = 300;
        s.SetAdmissionLimits(limits);
    });
    EXPECT_EQ(Closed(*crowdMore, 5000), MeetingProtocol::kCloseNetworkBusy);
}

// With the server's whole bound taken, a network's first connection still gets in, and
// of those waiting, the network that holds fewest goes first.
TEST(WebSocketAdmission, ACrowdedServerServesTheLeastServedNetworkFirst) {
    ServerThread server(Limits(4, 8, 3, 20000));
    ASSERT_NE(server.Port(), 0);
    std::vector<std::unique_ptr<RawViewer>> crowd;
    for (int i = 0; i < 3; ++i) {
        crowd.push_back(Knock(server.Port(), "127.0.0.2"));
        ASSERT_TRUE(Told(*crowd.back(), 5000)) << i;
    }
    auto firstOfItsNetwork = Knock(server.Port(), "127.0.0.3");
    EXPECT_TRUE(Told(*firstOfItsNetwork, 5000)) << "a network of its own was kept waiting";
    auto crowdMore = Knock(server.Port(), "127.0.0.2");
    auto secondOfItsNetwork = Knock(server.Port(), "127.0.0.3");
    EXPECT_FALSE(Told(*crowdMore, 200));
    EXPECT_FALSE(Told(*secondOfItsNetwork, 200));

    ASSERT_TRUE(qjtest::WaitUntil([&] { return server.Connected().size() == 4u; }, 5000));
    std::vector<lws*> connected = server.Connected();
    // The lone network's member plays: its next one goes before the crowd's.
    server.Call([&](WebSocketServer& s) { s.SetProven(connected[3], true); });
    EXPECT_TRUE(Told(*secondOfItsNetwork, 5000));
    EXPECT_FALSE(Told(*crowdMore, 200));
    // The crowd's own members play: its next one goes once the server is below its bound.
    server.Call([&](WebSocketServer& s) { s.SetProven(connected[0], true); });
    EXPECT_FALSE(Told(*crowdMore, 200)) << "the server went past its bound";
    server.Call([&](WebSocketServer& s) { s.SetProven(connected[1], true); });
    EXPECT_TRUE(Told(*crowdMore, 5000));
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
        clients.push_back(Join(server.Port(), "127.0.0.2"));
        ASSERT_NE(clients.back(), nullptr);
    }
    EXPECT_TRUE(Told(*clients[0], 5000));
    EXPECT_TRUE(Told(*clients[1], 5000));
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
    EXPECT_TRUE(Told(*clients[2], 5000));
    EXPECT_TRUE(Told(*clients[3], 5000)) << "a network whose members play got no more room";
    EXPECT_FALSE(Told(*clients[4], 200));
    EXPECT_EQ(room(), 3);

    // Offering again and playing again is no new progress.
    server.Call([&](WebSocketServer& s) {
        s.SetProven(firstToPlay, false);
        s.SetProven(firstToPlay, true);
    });
    EXPECT_EQ(room(), 3);
    EXPECT_FALSE(Told(*clients[4], 300)) << "one member proving itself twice earned twice";

    // Without further progress the network is back to its bound, and those that waited
    // too long are told why.
    EXPECT_TRUE(qjtest::WaitUntil([&] { return room() == 2; }, 3 * waitMs));
    for (size_t i : {4u, 5u}) {
        EXPECT_EQ(Closed(*clients[i], 3 * waitMs), MeetingProtocol::kCloseNetworkBusy) << i;
    }
}

}  // namespace

// The LAN announcement on loopback addresses only: injected adapters on 127.x, listeners
// on 127.x:9401; and the host announcer's lock.
#include "FixedNetAdapterSource.h"
#include "HostAnnouncer.h"
#include "UdpBroadcaster.h"
#include "WaitUntil.h"
#include "corelink.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The application object is built on the first call and returned to every later test. argc and
// argv are static because the object keeps referring to them while it lives. Each test calls this
// before it makes a broadcaster, so an event loop exists to run the broadcaster's timers.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "discovery_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A non-blocking UDP receiver on one loopback address, port 9401.
class Listener {
public:
    explicit Listener(const char* address) : address_(address) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int on = 1;
        // Every listener binds the same announce port, each on its own loopback address.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(UdpBroadcaster::kAnnouncePort);
        inet_pton(AF_INET, address, &sin.sin_addr);
        // A bind failure is recorded rather than thrown, and the tests assert Bound() before
        // relying on the listener.
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
    }
    ~Listener() { close(fd_); }
    bool Bound() const { return bound_; }
    // Takes every datagram queued so far and stamps each with the same caller-given time, so
    // arrival times are only as fine as the polling interval.
    void Drain(qint64 nowMs) {
        char buf[2048];
        for (;;) {
            // A datagram longer than the buffer is cut to 2048 bytes.
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // The socket is non-blocking, so an empty queue makes recv fail at once, which ends
            // the drain; any other error ends it the same way.
            if (n < 0) return;
            datagrams.emplace_back(buf, static_cast<size_t>(n));
            arrivalsMs.push_back(nowMs);
        }
    }
    // Filled in arrival order, with each index matching the same index in arrivalsMs; tests clear
    // or inspect both directly.
    std::vector<std::string> datagrams;
    std::vector<qint64> arrivalsMs;

private:
    std::string address_;
    int fd_ = -1;
    bool bound_ = false;
};

// Runs the event loop (the broadcaster's sweeps run on it, each within one turn) and
// drains the listeners until done() holds; false after timeoutMs.
bool RunUntil(const std::function<bool()>& done, int timeoutMs, std::vector<Listener*> listeners) {
    QElapsedTimer clock;
    clock.start();
    return qjtest::WaitUntil(
        [&] {
            // Each turn handles pending events for up to 20 ms and then drains, so each stamp
            // falls within about one turn of the real arrival.
            App().processEvents(QEventLoop::AllEvents, 20);
            for (Listener* l : listeners) l->Drain(clock.elapsed());
            return done();
        },
        timeoutMs, 2);
}

// An adapter list the test may change while the broadcaster runs, which counts how
// often it was read: a sweep reads it, so two reads more than before mean a sweep ended
// (sweeps and the test take turns on one thread).
class CountingSource : public NetAdapterSource {
public:
    explicit CountingSource(std::vector<NetAdapter>* current) : current_(current) {}
    std::vector<NetAdapter> Adapters() const override {
        // The count lives in a mutable field because the override is const.
        ++reads_;
        return *current_;
    }
    int Reads() const { return reads_; }

private:
    // The source does not own this vector. It points at the test's vector, which must outlive the
    // broadcaster that holds this source, and assigning to that vector changes what the next read
    // returns.
    std::vector<NetAdapter>* current_;
    mutable int reads_ = 0;
};

// Wraps a fixed list as the owning pointer that the broadcaster's constructor takes.
std::unique_ptr<NetAdapterSource> Adapters(std::vector<NetAdapter> list) {
    return std::make_unique<FixedNetAdapterSource>(std::move(list));
}

TEST(UdpBroadcaster, AnnouncesExactJsonAboutOnceASecondAcrossTheSlash24) {
    App();
    Listener listener("127.0.0.5");
    ASSERT_TRUE(listener.Bound());
    UdpBroadcaster broadcaster("Tom", 9501, nullptr, Adapters({{"lo-test", "test loopback", "127.0.0.23", false}}));
    ASSERT_TRUE(RunUntil([&] { return listener.datagrams.size() >= 4; }, 20000, {&listener}));

    // The keys appear in alphabetical order, the name is an encoded form rather than the raw
    // string, and a newline ends the datagram.
    const std::string expected = "{\"ip\":\"127.0.0.23\",\"lock\":0,\"name\":\"VG9t\",\"port\":9501}\n";
    const auto inFirst = std::count_if(listener.arrivalsMs.begin(), listener.arrivalsMs.end(),
                                       [](qint64 ms) { return ms < 3600; });
    // With the first pass near 1 s and one each second after, sends near 1, 2 and 3 s fall before
    // 3.6 s. The bounds of 2 and 4 allow for timer and polling jitter.
    EXPECT_GE(inFirst, 2) << "in the first 3.6 s";
    EXPECT_LE(inFirst, 4) << "in the first 3.6 s";
    for (const auto& d : listener.datagrams) EXPECT_EQ(d, expected);
    // The first pass leaves about a second after construction, the next ones a second apart.
    EXPECT_GE(listener.arrivalsMs.front(), 500);
    for (size_t i = 1; i < listener.arrivalsMs.size(); ++i) {
        const qint64 gap = listener.arrivalsMs[i] - listener.arrivalsMs[i - 1];
        EXPECT_GE(gap, 500) << "datagram " << i;
        EXPECT_LE(gap, 2000) << "datagram " << i;
    }
}

TEST(UdpBroadcaster, ExcludedAdaptersAreNeverSwept) {
    App();
    // There is one listener per adapter subnet, plus one on the swept adapter's own address.
    Listener vmware("127.0.1.5"), virt("127.0.2.5"), pppoe("127.0.3.5"), plain("127.0.4.5"), self("127.0.4.9");
    for (Listener* l : {&vmware, &virt, &pppoe, &plain, &self}) ASSERT_TRUE(l->Bound());
    // The three excluded descriptions are written in varying letter case and all have DHCP set,
    // while the swept adapter does not. DHCP therefore does not pull an excluded adapter into the
    // sweep when a plain one exists.
    UdpBroadcaster broadcaster("Tom", 9502, nullptr,
                               Adapters({{"a", "VMware Network Adapter", "127.0.1.9", true},
                                         {"b", "Hyper-V VIRTUAL Ethernet", "127.0.2.9", true},
                                         {"c", "WAN Miniport (PPPoE)", "127.0.3.9", true},
                                         {"d", "Intel Ethernet", "127.0.4.9", false}}));
    // Two sweeps reached the adapter that is swept.
    EXPECT_TRUE(RunUntil([&] { return plain.datagrams.size() >= 2 && self.datagrams.size() >= 2; }, 20000,
                         {&vmware, &virt, &pppoe, &plain, &self}));
    EXPECT_TRUE(vmware.datagrams.empty());
    EXPECT_TRUE(virt.datagrams.empty());
    EXPECT_TRUE(pppoe.datagrams.empty());
    ASSERT_FALSE(plain.datagrams.empty());
    // The adapter's own address is part of its sweep.
    ASSERT_FALSE(self.datagrams.empty());
    // The announcement names the swept adapter, not any of the excluded ones.
    EXPECT_EQ(plain.datagrams.front(), "{\"ip\":\"127.0.4.9\",\"lock\":0,\"name\":\"VG9t\",\"port\":9502}\n");
}

TEST(UdpBroadcaster, OnlyAVirtualDhcpAdapterIsNamedButNotSwept) {
    App();
    Listener listener("127.0.6.5");
    ASSERT_TRUE(listener.Bound());
    std::vector<NetAdapter> adapters = {{"v", "virtual adapter", "127.0.6.9", true}};
    auto source = std::make_unique<CountingSource>(&adapters);
    // This reference is taken before the pointer is moved. The broadcaster then owns the source,
    // which stays alive for the rest of the test.
    const CountingSource& reads = *source;
    UdpBroadcaster broadcaster("Tom", 9501, nullptr, std::move(source));
    // The lone adapter is still named in the announcement, since it is the choice when nothing
    // else is usable.
    EXPECT_EQ(broadcaster.BuildAnnouncement(), "{\"ip\":\"127.0.6.9\",\"lock\":0,\"name\":\"VG9t\",\"port\":9501}\n");
    const int before = reads.Reads();
    // Four more reads mean two finished sweeps. Had either sweep sent anything, RunUntil would
    // have drained it into the listener.
    EXPECT_TRUE(RunUntil([&] { return reads.Reads() >= before + 4; }, 20000, {&listener})) << "no sweep";
    EXPECT_TRUE(listener.datagrams.empty());
}

TEST(UdpBroadcaster, FollowsAdaptersThatComeAndGo) {
    App();
    Listener before("127.0.7.5"), after("127.0.8.5");
    ASSERT_TRUE(before.Bound());
    ASSERT_TRUE(after.Bound());
    std::vector<NetAdapter> adapters = {{"e", "eth", "127.0.7.9", false}};
    auto source = std::make_unique<CountingSource>(&adapters);
    const CountingSource& reads = *source;
    UdpBroadcaster broadcaster("Tom", 9501, nullptr, std::move(source));
    // Waiting for four reads past this point makes sure whole sweeps ran with the first list,
    // beyond the one that delivered.
    int sweptFrom = reads.Reads();
    EXPECT_TRUE(RunUntil([&] { return !before.datagrams.empty() && reads.Reads() >= sweptFrom + 4; }, 20000,
                         {&before, &after}));
    EXPECT_FALSE(before.datagrams.empty());
    EXPECT_TRUE(after.datagrams.empty());

    // The list can be replaced here because sweeps run only inside processEvents on this thread,
    // so no sweep is part-way through.
    adapters = {{"f", "eth", "127.0.8.9", false}};
    // Cleared so that anything arriving later could only come from a sweep still aimed at the old
    // subnet.
    before.datagrams.clear();
    sweptFrom = reads.Reads();
    EXPECT_TRUE(RunUntil([&] { return !after.datagrams.empty() && reads.Reads() >= sweptFrom + 4; }, 20000,
                         {&before, &after}));
    EXPECT_TRUE(before.datagrams.empty());
    ASSERT_FALSE(after.datagrams.empty());
    // The announced ip follows the new adapter's address.
    EXPECT_EQ(after.datagrams.back(), "{\"ip\":\"127.0.8.9\",\"lock\":0,\"name\":\"VG9t\",\"port\":9501}\n");
}

struct AnnouncementCase {
    QString name;
    quint16 port;
    std::vector<NetAdapter> adapters;
    std::string expected;
};

class BuildAnnouncementTest : public ::testing::TestWithParam<AnnouncementCase> {};

// Checks the complete bytes built from name, port and adapters, without running any event loop.
TEST_P(BuildAnnouncementTest, ExactBytes) {
    App();
    UdpBroadcaster broadcaster(GetParam().name, GetParam().port, nullptr, Adapters(GetParam().adapters));
    EXPECT_EQ(broadcaster.BuildAnnouncement(), GetParam().expected);
}

// An empty adapter list gives an empty ip. One name is given as non-ASCII UTF-8 bytes. The name
// with a quote and a backslash shows that, after encoding, nothing is left for JSON escaping.
// 65535 is the largest port a quint16 holds.
INSTANTIATE_TEST_SUITE_P(
    Announcements, BuildAnnouncementTest,
    ::testing::Values(
        AnnouncementCase{"Tom", 9501, {{"e", "eth", "192.168.1.23", false}},
                         "{\"ip\":\"192.168.1.23\",\"lock\":0,\"name\":\"VG9t\",\"port\":9501}\n"},
        AnnouncementCase{"", 0, {}, "{\"ip\":\"\",\"lock\":0,\"name\":\"\",\"port\":0}\n"},
        AnnouncementCase{QString::fromUtf8("\xE5\xBC\xA0\xE4\xB8\x89"), 9600, {},
                         "{\"ip\":\"\",\"lock\":0,\"name\":\"5byg5LiJ\",\"port\":9600}\n"},
        AnnouncementCase{"a\"b\\c", 65535, {}, "{\"ip\":\"\",\"lock\":0,\"name\":\"YSJiXGM=\",\"port\":65535}\n"}));

TEST(UdpBroadcaster, LockAndNameComeFromTheBridge) {
    App();
    static char program[] = "discovery_tests";
    static char* argv[] = {program, nullptr};
    // The bridge must be initialised before CD's data store is used. It is torn down at the end so
    // that later tests start without it.
    ASSERT_TRUE(bg::InitBridge(1, argv));
    UdpBroadcaster broadcaster("Tom", 9501, nullptr, Adapters({}));
    // While the key has never been set, the lock field reads 0.
    EXPECT_EQ(broadcaster.BuildAnnouncement(), "{\"ip\":\"\",\"lock\":0,\"name\":\"VG9t\",\"port\":9501}\n");
    CD->dataStore->Set("join_locked", bg::Value(1));
    EXPECT_EQ(broadcaster.BuildAnnouncement(), "{\"ip\":\"\",\"lock\":1,\"name\":\"VG9t\",\"port\":9501}\n");
    // A value beyond 32 bits comes through unchanged, so the lock is carried as a 64-bit integer.
    CD->dataStore->Set("join_locked", bg::Value(5000000000LL));
    EXPECT_EQ(broadcaster.BuildAnnouncement(),
              "{\"ip\":\"\",\"lock\":5000000000,\"name\":\"VG9t\",\"port\":9501}\n");
    bg::UninitBridge();
}

// Falls back to 0 when the key is absent, which matches the unlocked state.
int64_t JoinLocked() { return CD->dataStore->Get("join_locked", bg::Value(0)).toInt64(); }

// The announcer's lock outside of any network: what the announcement will say. (Found on
// a real network, locked and withdrawn: DnsSdNamespaceTest.)
TEST(HostAnnouncer, LockLastsOneSessionOnly) {
    App();
    static char program[] = "discovery_tests";
    static char* argv[] = {program, nullptr};
    ASSERT_TRUE(bg::InitBridge(1, argv));
    {
        HostAnnouncer announcer;
        announcer.SetLocked(true);  // no session: nothing to lock
        EXPECT_FALSE(announcer.IsStarted());
        EXPECT_EQ(JoinLocked(), 0);

        announcer.Start("Tom", 9501);
        EXPECT_TRUE(announcer.IsStarted());
        announcer.SetLocked(true);
        EXPECT_EQ(JoinLocked(), 1);
        announcer.SetLocked(false);
        EXPECT_EQ(JoinLocked(), 0);

        // A share started again (or anew) is announced unlocked.
        announcer.SetLocked(true);
        // Starting again while locked writes the lock back to 0.
        announcer.Start("Tom", 9502);
        EXPECT_EQ(JoinLocked(), 0);
        announcer.SetLocked(true);
        // Stopping while locked also clears the key and invalidates the registration.
        announcer.Stop();
        EXPECT_FALSE(announcer.IsStarted());
        EXPECT_FALSE(announcer.IsRegistrationValid());
        EXPECT_EQ(JoinLocked(), 0);

        // Leaves a locked session for the announcer's destructor to clear.
        announcer.Start("Tom", 9503);
        announcer.SetLocked(true);
    }
    // Destroyed while locked.
    EXPECT_EQ(JoinLocked(), 0);
    bg::UninitBridge();
}

}  // namespace

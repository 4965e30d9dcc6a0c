// DNS-SD between two network namespaces joined by a veth pair, each with its own D-Bus
// system bus and avahi-daemon, so that no multicast ever leaves the test. The publisher and
// the browser are dnssd_probe, built from the program's own classes, run with nsenter; a
// whole headless host (qj-host-probe) is found from the other namespace by our browser,
// by the stock avahi-browse and by its UDP announcement.
#include "StaleNamespaces.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using qjtest::TestProcess;

const char kType[] = "_qjscreenshare._tcp";
const char kTomName[] = "VG9t";       // Base64 of "Tom"
// Each test has a share name of its own, so that no test meets another's leftover records.
const char kTwinName[] = "VHdpbg==";  // "Twin"
const char kBackName[] = "QmFjaw==";  // "Back"
const char kAgainName[] = "QWdhaW4=";  // "Again"
const char kFollowName[] = "Rm9sbG93";  // "Follow"
const char* const kManyNames[] = {"T25l", "VHdv", "VGhyZWU=", "Rm91cg=="};  // "One" .. "Four"

int RunQuiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string ProbePath() {
    return std::string(QJ_PROGRAM_DIR) + "/../tests-bin/dnssd_probe";
}

std::string HostProbePath() {
    return std::string(QJ_PROGRAM_DIR) + "/qj-host-probe";
}

// avahi-browse --parsable writes a label's special characters as a backslash and three
// decimal digits ("=" is \061) and others after a plain backslash.
std::string UnescapeLabel(const std::string& label) {
    std::string text;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '\\' || i + 1 >= label.size()) {
            text += label[i];
        } else if (i + 3 < label.size() && std::isdigit(static_cast<unsigned char>(label[i + 1])) &&
                   std::isdigit(static_cast<unsigned char>(label[i + 2])) &&
                   std::isdigit(static_cast<unsigned char>(label[i + 3]))) {
            text += static_cast<char>(std::stoi(label.substr(i + 1, 3)));
            i += 3;
        } else {
            text += label[++i];
        }
    }
    return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// One namespace with its holder process (private /run) and its two daemons.
struct Node {
    std::string ns;
    std::string iface;
    std::string address;
    std::string hostName;
    TestProcess holder;
    TestProcess dbus;
    TestProcess avahi;

    std::vector<std::string> Enter(const std::vector<std::string>& argv) const {
        std::vector<std::string> full = {"/usr/bin/nsenter", "-t", std::to_string(holder.Pid()), "-m", "-n", "--"};
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }
};

class DnsSdNamespaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skipReason_.clear();
        if (geteuid() != 0) {
            skipReason_ = "needs root to create network namespaces";
            return;
        }
        qjtest::RemoveStaleNamespaces({"qjdisc-a-", "qjdisc-b-"});  // left by killed runs
        const std::string tag = std::to_string(getpid());
        if (!dir_.Create("qj-dnssd")) {
            skipReason_ = "cannot create a temporary folder";
            return;
        }
        nodes_[0] = std::make_unique<Node>();
        nodes_[1] = std::make_unique<Node>();
        Node& a = *nodes_[0];
        Node& b = *nodes_[1];
        a.ns = "qjdisc-a-" + tag;
        b.ns = "qjdisc-b-" + tag;
        a.iface = "qjv-a";
        b.iface = "qjv-b";
        a.address = "10.211.0.1";
        b.address = "10.211.0.2";
        a.hostName = "qjdisc-a-" + tag;
        b.hostName = "qjdisc-b-" + tag;
        if (RunQuiet("ip netns add " + a.ns) != 0) {
            skipReason_ = "ip netns is not possible here";
            return;
        }
        namespacesMade_ = 1;
        if (RunQuiet("ip netns add " + b.ns) != 0) {
            setupError_ = "second namespace";
            return;
        }
        namespacesMade_ = 2;
        const std::string link = "ip -n " + a.ns + " link add " + a.iface + " type veth peer name " + b.iface +
                                 " netns " + b.ns;
        if (RunQuiet(link) != 0) {
            setupError_ = "veth pair";
            return;
        }
        for (Node* n : {&a, &b}) {
            if (RunQuiet("ip -n " + n->ns + " addr add " + n->address + "/24 dev " + n->iface) != 0 ||
                RunQuiet("ip -n " + n->ns + " link set lo up") != 0 ||
                RunQuiet("ip -n " + n->ns + " link set " + n->iface + " up") != 0) {
                setupError_ = "addresses of " + n->ns;
                return;
            }
            if (!StartHolder(*n) || !StartDaemons(*n)) return;
        }
    }

    static void TearDownTestSuite() {
        for (auto& node : nodes_) {
            if (!node) continue;
            StopDaemons(*node);
            node->holder.Kill(SIGKILL);
            node->holder.Stop();
        }
        if (namespacesMade_ >= 1) RunQuiet("ip netns del " + nodes_[0]->ns);
        if (namespacesMade_ >= 2) RunQuiet("ip netns del " + nodes_[1]->ns);
        namespacesMade_ = 0;
        nodes_[0].reset();
        nodes_[1].reset();
        dir_.Remove();
    }

    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        ASSERT_TRUE(setupError_.empty()) << "namespace set-up failed: " << setupError_;
    }

    static bool StartHolder(Node& n) {
        // ip netns exec gives the holder a mount namespace of its own; a fresh /run there keeps
        // the daemons' sockets and pid files away from the machine's.
        const std::string script =
            "mount -t tmpfs tmpfs /run && mkdir -p /run/dbus /run/avahi-daemon && echo ready && exec sleep 600";
        if (!n.holder.Start({"/usr/sbin/ip", "netns", "exec", n.ns, "/bin/sh", "-c", script})) {
            setupError_ = "holder of " + n.ns;
            return false;
        }
        std::string rest;
        if (!n.holder.WaitForPrefix("ready", rest, 10000)) {
            setupError_ = "holder of " + n.ns + " did not come up";
            return false;
        }
        return true;
    }

    static bool StartDaemons(Node& n) {
        const std::string conf = dir_.path() + "/avahi-" + n.ns + ".conf";
        std::ofstream(conf) << "[server]\nhost-name=" << n.hostName << "\nallow-interfaces=" << n.iface
                            << "\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n"
                            << "[wide-area]\nenable-wide-area=no\n"
                            << "[publish]\npublish-workstation=no\npublish-hinfo=no\n"
                            << "[reflector]\nenable-reflector=no\n";
        if (!n.dbus.Start(n.Enter({"/usr/bin/dbus-daemon", "--system", "--nofork", "--nopidfile"}))) {
            setupError_ = "dbus-daemon in " + n.ns;
            return false;
        }
        // The bus socket exists only in the holder's view of /run.
        const std::string socket = "/proc/" + std::to_string(n.holder.Pid()) + "/root/run/dbus/system_bus_socket";
        const bool busReady = qjtest::WaitUntil(
            [&] {
                struct stat st {};
                return stat(socket.c_str(), &st) == 0;
            },
            5000, 25);
        if (!busReady) {
            setupError_ = "system bus in " + n.ns + " did not come up";
            return false;
        }
        return StartAvahi(n);
    }

    static bool StartAvahi(Node& n) {
        const std::string conf = dir_.path() + "/avahi-" + n.ns + ".conf";
        const std::string command = "exec /usr/sbin/avahi-daemon -f " + conf +
                                    " --no-chroot --no-drop-root --no-rlimits --no-proc-title 2>&1";
        if (!n.avahi.Start(n.Enter({"/bin/sh", "-c", command}))) {
            setupError_ = "avahi-daemon in " + n.ns;
            return false;
        }
        std::string rest;
        if (!n.avahi.WaitForPrefix("Server startup complete", rest, 15000)) {
            setupError_ = "avahi-daemon in " + n.ns + " did not start";
            return false;
        }
        return true;
    }

    static void StopDaemons(Node& n) {
        for (TestProcess* p : {&n.avahi, &n.dbus}) {
            p->Kill(SIGTERM);
            if (p->Wait(3000) == -1) p->Kill(SIGKILL);
            p->Stop();
        }
    }

    static Node& A() { return *nodes_[0]; }
    static Node& B() { return *nodes_[1]; }

    // A UDP socket bound to port in n's network namespace: made on a thread of its own that
    // enters the namespace, so the test itself stays where it is. -1 on failure.
    static int UdpSocketIn(const Node& n, uint16_t port) {
        int result = -1;
        std::thread([&] {
            const std::string path = "/proc/" + std::to_string(n.holder.Pid()) + "/ns/net";
            const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) return;
            const bool entered = setns(ns, CLONE_NEWNET) == 0;
            close(ns);
            if (!entered) return;
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_port = htons(port);
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0) {
                result = fd;
            } else if (fd >= 0) {
                close(fd);
            }
        }).join();
        return result;
    }

    // The next datagram on fd within timeoutMs; false when none came.
    static bool ReceiveDatagram(int fd, std::string& datagram, int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[2048];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0) return false;
        datagram.assign(buf, static_cast<size_t>(n));
        return true;
    }

    // Reads datagrams until one equals want, within timeoutMs; the last one seen in last.
    static bool WaitForDatagram(int fd, const std::string& want, int timeoutMs, std::string& last) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 || !ReceiveDatagram(fd, last, static_cast<int>(left))) return false;
            if (last == want) return true;
        }
    }

    // What the stock avahi-browse resolves in n for the service instance name: its parsable
    // "=" line (interface;protocol;name;type;domain;host;address;port;txt), or empty when
    // it did not resolve one whose TXT is txt within timeoutMs. Each try is a fresh
    // avahi-browse, so a record that changed is read anew.
    static std::string AvahiBrowseResolve(const Node& n, const std::string& name, const std::string& txt,
                                          int timeoutMs, std::string& last) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            TestProcess browse;
            if (!browse.Start(n.Enter({"/usr/bin/stdbuf", "-oL", "/usr/bin/avahi-browse", "--resolve", "--parsable",
                                       "--no-db-lookup", "--terminate", kType}))) {
                return std::string();
            }
            std::string line;
            const auto left = [&] {
                return static_cast<int>(std::max<long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                           .count()));
            };
            while (browse.ReadLine(line, left())) {
                const auto fields = Split(line, ';');
                if (fields.size() < 10 || fields[0] != "=" || UnescapeLabel(fields[3]) != name) continue;
                last = line;
                if (fields[9] == txt) return line;
            }
            browse.Kill(SIGTERM);
        }
        return std::string();
    }

    // Starts a probe in n; its first line must say whether DNS-SD took the request.
    static bool StartProbe(const Node& n, TestProcess& probe, const std::vector<std::string>& args,
                           std::string& firstLine) {
        // Inside the test's own namespaces the real interfaces are the veth pair, so the
        // loopback-only switch is lifted for the probes alone.
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "QJ_LOOPBACK_ONLY", ProbePath()};
        argv.insert(argv.end(), args.begin(), args.end());
        return probe.Start(n.Enter(argv), {"AVAHI_COMPAT_NOWARN=1"}) && probe.ReadLine(firstLine, 10000);
    }

    // Reads "services" lines until one satisfies want, within timeoutMs; the last one seen in last.
    template <typename Pred>
    static bool WaitForServices(TestProcess& browser, Pred want, int timeoutMs, std::string& last) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return false;
            std::string line;
            if (!browser.ReadLine(line, static_cast<int>(left))) return false;
            if (line.rfind("services", 0) != 0) continue;
            last = line;
            if (want(line)) return true;
        }
    }

    static std::string Item(const std::string& name, const Node& host, int port, bool lock) {
        return "|" + name + "," + host.address + "," + std::to_string(port) + "," + (lock ? "true" : "false");
    }

    // Each item ends with the host's name after its lock.
    static bool Has(const std::string& line, const std::string& item) {
        return line.find(item + ",") != std::string::npos;
    }

    static std::string skipReason_;
    static std::string setupError_;
    static qjtest::TempDir dir_;
    static int namespacesMade_;
    static std::unique_ptr<Node> nodes_[2];
};

std::string DnsSdNamespaceTest::skipReason_;
std::string DnsSdNamespaceTest::setupError_;
qjtest::TempDir DnsSdNamespaceTest::dir_;
int DnsSdNamespaceTest::namespacesMade_ = 0;
std::unique_ptr<Node> DnsSdNamespaceTest::nodes_[2];

TEST_F(DnsSdNamespaceTest, ShareIsBrowsedThenLockedThenWithdrawn) {
    TestProcess publisher;
    std::string line;
    ASSERT_TRUE(StartProbe(A(), publisher, {"publish", kTomName, kType, "9501"}, line));
    ASSERT_EQ(line, "published valid=1");

    std::string last;
    {
        TestProcess browser;
        ASSERT_TRUE(StartProbe(B(), browser, {"browse", kType}, line));
        ASSERT_EQ(line, "browsing valid=1");
        const std::string unlocked = Item(kTomName, A(), 9501, false);
        EXPECT_TRUE(WaitForServices(browser, [&](const std::string& l) { return Has(l, unlocked); }, 15000, last))
            << "last list: " << last;
    }

    ASSERT_TRUE(publisher.WriteLine("txt lock true"));
    ASSERT_TRUE(publisher.ReadLine(line, 5000));
    ASSERT_EQ(line, "updated");

    // The record update travels to the other daemon in about two seconds; until then a new
    // browser may still be told the old record, so a few fresh browsers are tried.
    const std::string locked = Item(kTomName, A(), 9501, true);
    bool sawLocked = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::unique_ptr<TestProcess> browser;
    while (!sawLocked && std::chrono::steady_clock::now() < deadline) {
        browser = std::make_unique<TestProcess>();
        ASSERT_TRUE(StartProbe(B(), *browser, {"browse", kType}, line));
        ASSERT_EQ(line, "browsing valid=1");
        sawLocked = WaitForServices(*browser, [&](const std::string& l) { return Has(l, locked); }, 4000, last);
    }
    ASSERT_TRUE(sawLocked) << "last list: " << last;

    // Withdrawn when the publisher ends.
    publisher.CloseStdin();
    EXPECT_NE(publisher.Wait(5000), -1);
    EXPECT_TRUE(WaitForServices(*browser, [&](const std::string& l) { return l.find(kTomName) == std::string::npos; },
                                10000, last))
        << "last list: " << last;
}

// A browser left open learns of a lock without being made anew: pupils who sit on the
// home page see the lock mark come and go with the teacher's lock.
TEST_F(DnsSdNamespaceTest, AnOpenBrowserFollowsTheLock) {
    TestProcess publisher, browser;
    std::string line, last;
    ASSERT_TRUE(StartProbe(A(), publisher, {"publish", kFollowName, kType, "9505"}, line));
    ASSERT_EQ(line, "published valid=1");
    ASSERT_TRUE(StartProbe(B(), browser, {"browse", kType}, line));
    ASSERT_EQ(line, "browsing valid=1");
    ASSERT_TRUE(WaitForServices(browser, [&](const std::string& l) { return Has(l, Item(kFollowName, A(), 9505, false)); },
                                15000, last))
        << last;
    for (bool locked : {true, false}) {
        ASSERT_TRUE(publisher.WriteLine(std::string("txt lock ") + (locked ? "true" : "false")));
        ASSERT_TRUE(publisher.ReadLine(line, 5000));
        EXPECT_TRUE(WaitForServices(
            browser, [&](const std::string& l) { return Has(l, Item(kFollowName, A(), 9505, locked)); }, 10000, last))
            << (locked ? "locked" : "unlocked") << " not seen; last list: " << last;
    }
    // The host's PC is named with the service.
    EXPECT_NE(last.find("," + A().hostName + ".local"), std::string::npos) << last;
}

TEST_F(DnsSdNamespaceTest, SameNameTwiceIsListedTwice) {
    TestProcess first, second, browser;
    std::string line, last;
    ASSERT_TRUE(StartProbe(A(), first, {"publish", kTwinName, kType, "9501"}, line));
    ASSERT_EQ(line, "published valid=1");
    ASSERT_TRUE(StartProbe(B(), second, {"publish", kTwinName, kType, "9502"}, line));
    ASSERT_EQ(line, "published valid=1");
    ASSERT_TRUE(StartProbe(A(), browser, {"browse", kType}, line));
    // Both shares are found on their own ports; the one that lost the name race was renamed
    // with a suffix after the original name.
    auto bothFound = [&](const std::string& l) {
        return l.find("," + A().address + ",9501,") != std::string::npos &&
               l.find("," + B().address + ",9502,") != std::string::npos;
    };
    ASSERT_TRUE(WaitForServices(browser, bothFound, 15000, last)) << "last list: " << last;
    // One keeps the name; the other is renamed with a suffix after a blank (" #2" from Avahi,
    // " (2)" from our own renaming), so both still decode to "Twin" once the text
    // from the first blank on is cut off.
    std::vector<std::string> names;
    for (size_t at = last.find('|'); at != std::string::npos; at = last.find('|', at + 1)) {
        names.push_back(last.substr(at + 1, last.find(',', at) - at - 1));
    }
    ASSERT_EQ(names.size(), 2u) << last;
    EXPECT_NE(names[0], names[1]) << last;
    for (const auto& name : names) EXPECT_EQ(name.substr(0, name.find(' ')), kTwinName) << last;
}

TEST_F(DnsSdNamespaceTest, BrowserFollowsTheDaemonAwayAndBack) {
    TestProcess publisher, browser;
    std::string line, last;
    ASSERT_TRUE(StartProbe(A(), publisher, {"publish", kBackName, kType, "9501"}, line));
    ASSERT_TRUE(StartProbe(B(), browser, {"browse", kType}, line));
    ASSERT_EQ(line, "browsing valid=1");
    const std::string back = Item(kBackName, A(), 9501, false);
    ASSERT_TRUE(WaitForServices(browser, [&](const std::string& l) { return Has(l, back); }, 15000, last)) << last;

    B().avahi.Kill(SIGTERM);
    ASSERT_NE(B().avahi.Wait(5000), -1);
    B().avahi.Stop();
    EXPECT_TRUE(WaitForServices(browser, [](const std::string& l) { return l == "services"; }, 5000, last)) << last;

    // Without a daemon nothing can be published or browsed, and nothing breaks.
    {
        TestProcess lonePublisher, loneBrowser;
        ASSERT_TRUE(StartProbe(B(), lonePublisher, {"publish", kBackName, kType, "9503"}, line));
        EXPECT_EQ(line, "published valid=0");
        ASSERT_TRUE(StartProbe(B(), loneBrowser, {"browse", kType}, line));
        EXPECT_EQ(line, "browsing valid=0");
        lonePublisher.CloseStdin();
        loneBrowser.CloseStdin();
        EXPECT_EQ(lonePublisher.Wait(5000), 0);
        EXPECT_EQ(loneBrowser.Wait(5000), 0);
    }

    ASSERT_TRUE(StartAvahi(B())) << setupError_;
    EXPECT_TRUE(WaitForServices(browser, [&](const std::string& l) { return Has(l, back); }, 15000, last)) << last;
    browser.CloseStdin();
    EXPECT_EQ(browser.Wait(5000), 0);
}

TEST_F(DnsSdNamespaceTest, PublisherFollowsTheDaemonAwayAndBack) {
    TestProcess publisher, browser;
    std::string line, last;
    ASSERT_TRUE(StartProbe(B(), publisher, {"publish", kAgainName, kType, "9504"}, line));
    ASSERT_EQ(line, "published valid=1");
    ASSERT_TRUE(StartProbe(A(), browser, {"browse", kType}, line));
    const std::string again = Item(kAgainName, B(), 9504, false);
    ASSERT_TRUE(WaitForServices(browser, [&](const std::string& l) { return Has(l, again); }, 15000, last)) << last;

    B().avahi.Kill(SIGTERM);
    ASSERT_NE(B().avahi.Wait(5000), -1);
    B().avahi.Stop();
    EXPECT_TRUE(WaitForServices(browser, [&](const std::string& l) { return !Has(l, again); }, 10000, last)) << last;

    // The publisher registers anew by itself once a daemon answers again.
    ASSERT_TRUE(StartAvahi(B())) << setupError_;
    EXPECT_TRUE(WaitForServices(browser, [&](const std::string& l) { return Has(l, again); }, 15000, last)) << last;
    publisher.CloseStdin();
    EXPECT_EQ(publisher.Wait(5000), 0);
}

TEST_F(DnsSdNamespaceTest, SharesEndingTogetherAreAllRemoved) {
    // Removals that arrive back to back reach the browser as replies queued behind each other.
    std::vector<std::unique_ptr<TestProcess>> publishers;
    std::string line, last;
    int port = 9510;
    for (const char* name : kManyNames) {
        publishers.push_back(std::make_unique<TestProcess>());
        ASSERT_TRUE(StartProbe(A(), *publishers.back(), {"publish", name, kType, std::to_string(port++)}, line));
        ASSERT_EQ(line, "published valid=1");
    }
    TestProcess browser;
    ASSERT_TRUE(StartProbe(B(), browser, {"browse", kType}, line));
    auto all = [&](const std::string& l) {
        int p = 9510;
        for (const char* name : kManyNames) {
            if (!Has(l, Item(name, A(), p++, false))) return false;
        }
        return true;
    };
    ASSERT_TRUE(WaitForServices(browser, all, 15000, last)) << last;
    for (auto& p : publishers) p->CloseStdin();
    for (auto& p : publishers) EXPECT_EQ(p->Wait(5000), 0);
    EXPECT_TRUE(WaitForServices(browser, [](const std::string& l) { return l == "services"; }, 10000, last)) << last;
}

TEST_F(DnsSdNamespaceTest, HeadlessHostIsFoundFromTheOtherNamespace) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (run under scripts/with-test-env)";
    if (access(HostProbePath().c_str(), X_OK) != 0) GTEST_SKIP() << "qj-host-probe is not built";
    const char kHostName[] = "SG9zdCDkuLvmnLo=";  // Base64 of "Host 主机"

    const int udp = UdpSocketIn(B(), 9401);
    ASSERT_GE(udp, 0) << "no UDP socket on port 9401 in " << B().ns;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closeUdp{udp};

    // The host runs in A as on any LAN: the loopback-only switch is lifted, and the veth,
    // which the adapter rule counts as virtual, is admitted for the announcement.
    TestProcess host;
    ASSERT_TRUE(host.Start(A().Enter({"/usr/bin/env", "-u", "QJ_LOOPBACK_ONLY", "QJ_TEST_ADMIT_ADAPTERS=" + A().iface,
                                      HostProbePath(), "--name", "Host 主机", "--source", "rect:0,0,320,240",
                                      "--bitrate", "300000"}),
                           {"AVAHI_COMPAT_NOWARN=1"}));
    std::string portText, line;
    ASSERT_TRUE(host.WaitForPrefix("port=", portText, 30000)) << "the host did not start";
    const int port = std::atoi(portText.c_str());
    ASSERT_GT(port, 0);
    ASSERT_TRUE(host.ReadLine(line, 5000));
    EXPECT_NE(line.find("\"dnssd\":true"), std::string::npos) << line;

    // Our own browsing in B finds the share, unlocked.
    std::string last;
    {
        TestProcess browser;
        ASSERT_TRUE(StartProbe(B(), browser, {"browse", kType}, line));
        ASSERT_EQ(line, "browsing valid=1");
        const std::string unlocked = Item(kHostName, A(), port, false);
        EXPECT_TRUE(WaitForServices(browser, [&](const std::string& l) { return Has(l, unlocked); }, 15000, last))
            << "last list: " << last;
    }

    // So does the stock avahi-browse, with the TXT record a standard peer reads.
    std::string resolved = AvahiBrowseResolve(B(), kHostName, "\"lock=false\"", 15000, last);
    ASSERT_FALSE(resolved.empty()) << "last line: " << last;
    auto fields = Split(resolved, ';');
    EXPECT_EQ(fields[2], "IPv4");
    EXPECT_EQ(fields[4], kType);
    EXPECT_EQ(fields[7], A().address);
    EXPECT_EQ(fields[8], std::to_string(port));

    // The UDP announcement crosses the veth with the share's name and port.
    const std::string announced = "{\"ip\":\"" + A().address + "\",\"lock\":0,\"name\":\"" + kHostName +
                                  "\",\"port\":" + std::to_string(port) + "}\n";
    EXPECT_TRUE(WaitForDatagram(udp, announced, 5000, last)) << "last datagram: " << last;

    // Locked: a standard peer sees it within five seconds, and so does the announcement.
    ASSERT_TRUE(host.WriteLine("{\"cmd\":\"lock\"}"));
    ASSERT_TRUE(host.WaitForPrefix("{\"cmd\":\"lock\"", line, 5000));
    EXPECT_NE(line.find("\"ok\":true"), std::string::npos) << line;
    resolved = AvahiBrowseResolve(B(), kHostName, "\"lock=true\"", 5000, last);
    EXPECT_FALSE(resolved.empty()) << "lock=true not seen within 5 s; last line: " << last;
    const std::string announcedLocked = "{\"ip\":\"" + A().address + "\",\"lock\":1,\"name\":\"" + kHostName +
                                        "\",\"port\":" + std::to_string(port) + "}\n";
    EXPECT_TRUE(WaitForDatagram(udp, announcedLocked, 3000, last)) << "last datagram: " << last;
    {
        TestProcess browser;
        ASSERT_TRUE(StartProbe(B(), browser, {"browse", kType}, line));
        const std::string locked = Item(kHostName, A(), port, true);
        EXPECT_TRUE(WaitForServices(browser, [&](const std::string& l) { return Has(l, locked); }, 10000, last))
            << "last list: " << last;
    }

    // Unlocked again.
    ASSERT_TRUE(host.WriteLine("{\"cmd\":\"unlock\"}"));
    EXPECT_FALSE(AvahiBrowseResolve(B(), kHostName, "\"lock=false\"", 10000, last).empty()) << last;
    EXPECT_TRUE(WaitForDatagram(udp, announced, 3000, last)) << "last datagram: " << last;

    // The session ends: the registration is withdrawn and the announcement stops.
    TestProcess browser;
    ASSERT_TRUE(StartProbe(B(), browser, {"browse", kType}, line));
    ASSERT_TRUE(WaitForServices(browser, [&](const std::string& l) { return Has(l, Item(kHostName, A(), port, false)); },
                                15000, last))
        << last;
    host.CloseStdin();
    EXPECT_NE(host.Wait(15000), -1);
    EXPECT_TRUE(WaitForServices(browser, [&](const std::string& l) { return l.find(kHostName) == std::string::npos; },
                                10000, last))
        << "last list: " << last;
    std::string datagram;
    while (ReceiveDatagram(udp, datagram, 0)) {
    }
    EXPECT_FALSE(ReceiveDatagram(udp, datagram, 2500)) << "still announced: " << datagram;
}

}  // namespace

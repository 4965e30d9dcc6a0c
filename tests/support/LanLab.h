// A LAN made of network namespaces, for tests that run the real host and viewers over
// links that lose packets, blip, are narrow or sit behind a NAT router, as classroom
// networks do.
//
// A router namespace holds two bridges. "lan" (10.231.0.0/24, the router is .1) is the
// school's LAN: the host and each pupil PC there have an address of their own. "nat"
// (10.231.1.0/24) is a classroom WiFi router's side: the router masquerades it toward
// "lan", so every node there reaches the LAN from the router's one address 10.231.0.1,
// and nothing on "lan" can open a connection into it. Each node is a namespace with one
// veth link, "lan0", whose other end is a port of one bridge; a node may run many
// programs (a terminal-server lab's 60 viewers are 60 processes in one node).
//
// Faults are set on a node's bridge port at run time, toward the node and/or from it:
// random UDP loss by nftables' numgen, a total outage, timed bursts of total loss (a
// thread adds and flushes a drop rule), and a rate cap by tc tbf (netem does not exist on
// these kernels). nftables counters count what the bridge delivered to a node (after the
// faults): all UDP, or one UDP port.
//
// Namespaces are named qjlan-<lab><role>-<pid>, so that a killed run's are removed by the
// next (StaleNamespaces.h); everything a lab made goes with it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StaleNamespaces.h"
#include "TestProcess.h"

extern char** environ;

namespace qjtest {

// Which way a fault acts, seen from the node.
enum class LanDirection { ToNode = 1, FromNode = 2, Both = 3 };

class LanLab {
public:
    static constexpr const char* kIp = "/usr/sbin/ip";
    static constexpr const char* kNft = "/usr/sbin/nft";
    static constexpr const char* kTc = "/usr/sbin/tc";
    static constexpr const char* kNsenter = "/usr/bin/nsenter";
    static constexpr const char* kRouterLanAddress = "10.231.0.1";
    static constexpr const char* kRouterNatAddress = "10.231.1.1";

    struct Node {
        std::string name;               // what the test called it
        std::string ns;                 // its network namespace
        std::string iface = "lan0";     // its link inside ns
        std::string address;            // its address on its subnet
        std::string port;               // the link's other end: a bridge port in the router
        bool natted = false;            // behind the router's NAT
        pid_t holder = 0;               // a process whose namespaces programs enter (GuiNode's Node), else 0

        // The command line that runs argv inside the node: through the holder's mount, network and
        // IPC namespaces when it has one (its own /run, system bus, Avahi), else ip netns exec.
        std::vector<std::string> Enter(const std::vector<std::string>& argv) const {
            std::vector<std::string> full =
                holder > 0 ? std::vector<std::string>{kNsenter, "-t", std::to_string(holder), "-m", "-n", "-i", "--"}
                           : std::vector<std::string>{kIp, "netns", "exec", ns};
            full.insert(full.end(), argv.begin(), argv.end());
            return full;
        }

        // The same with a /run of its own, so that no DNS-SD registration leaves the test
        // through the machine's system bus and Avahi daemon. A holder's node has its own
        // /run already (its bus and Avahi live there): argv runs in it as it is.
        std::vector<std::string> EnterWithOwnRun(const std::vector<std::string>& argv) const {
            if (holder > 0) return Enter(argv);
            std::vector<std::string> inner = {"/bin/sh", "-c", "mount -t tmpfs tmpfs /run && exec \"$0\" \"$@\""};
            inner.insert(inner.end(), argv.begin(), argv.end());
            return Enter(inner);
        }

        // A network namespace a test made without a lab, entered as a node is.
        static Node Named(const std::string& ns) {
            Node node;
            node.name = node.ns = ns;
            return node;
        }
    };

    struct Traffic {
        uint64_t packets = 0, bytes = 0;
    };

    LanLab() : index_(NextIndex()) {}
    LanLab(const LanLab&) = delete;
    LanLab& operator=(const LanLab&) = delete;
    ~LanLab() { Stop(); }

    // "" when a lab can be made on this machine, else why not (for a skip with its reason).
    static std::string Unavailable() {
        if (geteuid() != 0) return "needs root to create network namespaces";
        for (const char* tool : {kIp, kNft, kTc, kNsenter})
            if (access(tool, X_OK) != 0) return std::string("needs ") + tool;
        return "";
    }

    // Makes the router with both bridges; "" on success, else the step that failed.
    std::string Start() {
        if (!router_.empty()) return "";
        const std::string why = Unavailable();
        if (!why.empty()) return why;
        RemoveStaleNamespaces({"qjlan-*-"});
        const std::string ns = Name("r");
        if (Run({kIp, "netns", "add", ns}) != 0) return "ip netns add " + ns;
        router_ = ns;
        // Without bridge netfilter, bridged frames pass only the bridge family's rules
        // and are never tracked or rewritten by the NAT meant for routed ones.
        Run({kIp, "netns", "exec", ns, "sysctl", "-qw", "net.bridge.bridge-nf-call-iptables=0"});
        const std::vector<std::vector<std::string>> steps = {
            {kIp, "-n", ns, "link", "set", "lo", "up"},
            {kIp, "-n", ns, "link", "add", "lan", "type", "bridge", "mcast_snooping", "0"},
            {kIp, "-n", ns, "link", "add", "nat", "type", "bridge", "mcast_snooping", "0"},
            {kIp, "-n", ns, "addr", "add", std::string(kRouterLanAddress) + "/24", "dev", "lan"},
            {kIp, "-n", ns, "addr", "add", std::string(kRouterNatAddress) + "/24", "dev", "nat"},
            {kIp, "-n", ns, "link", "set", "lan", "up"},
            {kIp, "-n", ns, "link", "set", "nat", "up"},
            {kIp, "netns", "exec", ns, "sysctl", "-qw", "net.ipv4.ip_forward=1"},
        };
        for (const auto& step : steps)
            if (Run(step) != 0) return Join(step);
        const std::string rules =
            // A burst is a port put into a set with a time-out: the kernel ends it on time
            // however late a busy machine lets the timer thread run.
            "table bridge qjlan {\n"
            "  set burst_to { type ifname; flags timeout; }\n"
            "  set burst_from { type ifname; flags timeout; }\n"
            "  chain forward { type filter hook forward priority 0; oifname @burst_to drop; iifname @burst_from drop; }\n"
            "  chain input { type filter hook input priority 0; iifname @burst_from drop; }\n"
            "  chain output { type filter hook output priority 0; oifname @burst_to drop; }\n"
            "}\n"
            "table ip qjnat {\n"
            "  chain postrouting { type nat hook postrouting priority 100; ip saddr 10.231.1.0/24 oifname \"lan\" masquerade; }\n"
            // A home router lets answers in, never a new connection.
            "  chain forward { type filter hook forward priority 0; iifname \"lan\" oifname \"nat\" ct state != { established, related } drop; }\n"
            "}\n";
        std::string output;
        if (Nft(rules, &output) != 0) return "nftables in the router: " + output;
        return "";
    }

    // Adds a node on the LAN, or behind the NAT; nullptr when it could not (*error says why).
    Node* AddNode(const std::string& name, bool natted = false, std::string* error = nullptr) {
        std::string ignored;
        std::string& why = error ? *error : ignored;
        if (router_.empty()) {
            why = "the lab was not started";
            return nullptr;
        }
        const int number = static_cast<int>(nodes_.size());
        int& onSubnet = natted ? natCount_ : lanCount_;
        if (onSubnet >= 240) {
            why = "no address left";
            return nullptr;
        }
        auto node = std::make_unique<Node>();
        node->name = name;
        node->ns = Name("n" + std::to_string(number));
        node->port = "p" + std::to_string(number);
        node->natted = natted;
        node->address = std::string(natted ? "10.231.1." : "10.231.0.") + std::to_string(10 + onSubnet);
        if (Run({kIp, "netns", "add", node->ns}) != 0) {
            why = "ip netns add " + node->ns;
            return nullptr;
        }
        Node& n = *node;
        nodes_.push_back(std::move(node));
        ++onSubnet;
        const std::string bridge = natted ? "nat" : "lan";
        const std::string gateway = natted ? kRouterNatAddress : kRouterLanAddress;
        const std::vector<std::vector<std::string>> steps = {
            {kIp, "-n", router_, "link", "add", n.port, "type", "veth", "peer", "name", n.iface, "netns", n.ns},
            {kIp, "-n", router_, "link", "set", n.port, "master", bridge},
            {kIp, "-n", router_, "link", "set", n.port, "up"},
            {kIp, "-n", n.ns, "link", "set", "lo", "up"},
            {kIp, "-n", n.ns, "addr", "add", n.address + "/24", "dev", n.iface},
            {kIp, "-n", n.ns, "link", "set", n.iface, "up"},
            {kIp, "-n", n.ns, "route", "add", "default", "via", gateway},
        };
        for (const auto& step : steps)
            if (Run(step) != 0) {
                why = Join(step);
                return nullptr;
            }
        // Faults come first in each direction's chain, the counters after them: they
        // count what got through.
        const std::string& p = n.port;
        std::string rules = "table bridge qjlan {\n";
        for (const char* way : {"to", "from"}) {
            const std::string chain = std::string(way) + "_" + p;
            rules += "  chain " + chain + "_fault { }\n";
            rules += "  counter " + chain + "_udp { }\n  counter " + chain + "_all { }\n";
            rules += "  chain " + chain + " { jump " + chain + "_fault; meta l4proto udp counter name \"" + chain +
                     "_udp\"; counter name \"" + chain + "_all\"; }\n";
        }
        rules += "  chain forward { oifname \"" + p + "\" jump to_" + p + "; iifname \"" + p + "\" jump from_" + p + "; }\n";
        rules += "  chain output { oifname \"" + p + "\" jump to_" + p + "; }\n";
        rules += "  chain input { iifname \"" + p + "\" jump from_" + p + "; }\n}\n";
        std::string output;
        if (Nft(rules, &output) != 0) {
            why = "nftables for " + n.ns + ": " + output;
            return nullptr;
        }
        return &n;
    }

    // Stops every burst timer and removes every namespace the lab made.
    void Stop() {
        bursts_.clear();
        faulted_.clear();
        capped_.clear();
        for (const auto& node : nodes_) Run({kIp, "netns", "del", node->ns});
        nodes_.clear();
        if (!router_.empty()) Run({kIp, "netns", "del", router_});
        router_.clear();
        lanCount_ = natCount_ = 0;
    }

    const std::string& RouterNamespace() const { return router_; }
    const std::vector<std::unique_ptr<Node>>& Nodes() const { return nodes_; }

    // --- Faults. Each returns false when nft or tc refused it.

    // Drops percent % of the UDP datagrams (0 clears the loss; an outage stays).
    bool SetLoss(const Node& node, int percent, LanDirection way = LanDirection::ToNode) {
        return SetFault(node, way, percent > 0 ? "meta l4proto udp numgen random mod 100 < " + std::to_string(percent) + " drop" : "");
    }
    // Drops every frame (ARP included), as a pulled cable or a lost WiFi does; false clears it.
    bool SetOutage(const Node& node, bool down, LanDirection way = LanDirection::Both) {
        return SetFault(node, way, down ? "drop" : "");
    }
    // Total loss for burstMs out of every periodMs, the first burst one period from now,
    // until ClearBursts (or Clear).
    bool StartBursts(const Node& node, int burstMs, int periodMs, LanDirection way = LanDirection::ToNode) {
        if (burstMs <= 0 || periodMs <= burstMs) return false;
        ClearBursts(node);
        std::vector<std::string> sets;
        if (static_cast<int>(way) & static_cast<int>(LanDirection::ToNode)) sets.push_back("burst_to");
        if (static_cast<int>(way) & static_cast<int>(LanDirection::FromNode)) sets.push_back("burst_from");
        bursts_[node.port] = std::make_unique<BurstTimer>(this, node.port, sets, burstMs, periodMs);
        return true;
    }
    void ClearBursts(const Node& node) { bursts_.erase(node.port); }
    // Caps the link's rate with a token bucket (0 removes the cap). Toward the node the
    // queue sits on the router's port, from it on the node's own link.
    bool SetRate(const Node& node, int kbitPerSecond, LanDirection way = LanDirection::ToNode) {
        bool ok = true;
        for (const bool toward : {true, false}) {
            if (!(static_cast<int>(way) & static_cast<int>(toward ? LanDirection::ToNode : LanDirection::FromNode))) continue;
            const std::string& ns = toward ? router_ : node.ns;
            const std::string& dev = toward ? node.port : node.iface;
            const std::string key = ns + " " + dev;
            if (kbitPerSecond <= 0) {
                if (capped_.erase(key)) ok = Run({kTc, "-n", ns, "qdisc", "del", "dev", dev, "root"}) == 0 && ok;
                continue;
            }
            capped_.insert(key);
            // A bucket of 20 ms at the rate (at least two full frames), and 200 ms of queue
            // before the cap drops: a switch port's buffer, not a bufferbloated router's.
            const int burstBytes = std::max(3200, kbitPerSecond * 1000 / 8 / 50);
            ok = Run({kTc, "-n", ns, "qdisc", "replace", "dev", dev, "root", "tbf", "rate", std::to_string(kbitPerSecond) + "kbit",
                      "burst", std::to_string(burstBytes), "latency", "200ms"}) == 0 && ok;
        }
        return ok;
    }
    // Removes every fault and cap of a node, both ways.
    bool Clear(const Node& node) {
        ClearBursts(node);
        bool ok = true;
        for (const LanDirection way : {LanDirection::ToNode, LanDirection::FromNode})
            if (faulted_.count(Chains(node, way).front())) ok = SetFault(node, way, "") && ok;
        return SetRate(node, 0, LanDirection::Both) && ok;
    }

    // --- Counting what reaches a node (after the faults), since the node was made.

    // All UDP toward the node (or from it).
    Traffic Udp(const Node& node, LanDirection way = LanDirection::ToNode) const {
        return ReadCounter((way == LanDirection::FromNode ? "from_" : "to_") + node.port + "_udp");
    }
    // Starts counting the UDP toward one port of the node (one viewer's socket among many in a node).
    bool CountUdpPort(const Node& node, int port) {
        const std::string name = "to_" + node.port + "_udp_" + std::to_string(port);
        std::string output;
        return Nft("add counter bridge qjlan " + name + "\nadd rule bridge qjlan to_" + node.port + " udp dport " +
                       std::to_string(port) + " counter name \"" + name + "\"\n",
                   &output) == 0;
    }
    // What CountUdpPort counted so far (zero before it was asked).
    Traffic UdpToPort(const Node& node, int port) const {
        return ReadCounter("to_" + node.port + "_udp_" + std::to_string(port));
    }

    // --- Programs in a node.

    // Starts argv inside the node; nullptr when it could not start.
    std::unique_ptr<TestProcess> Start(const Node& node, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& extraEnv = {}) const {
        auto process = std::make_unique<TestProcess>();
        if (!process->Start(node.Enter(argv), extraEnv)) return nullptr;
        return process;
    }

    // Runs argv (a full path first) to its end with its output (standard output and error
    // together) in *output; its exit code, or -1 when it could not run or was killed.
    static int Run(const std::vector<std::string>& argv, std::string* output = nullptr, const std::string& input = "") {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0) return -1;
        if (pipe2(in, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return -1;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (rc == 0 && !input.empty()) (void)!write(in[1], input.data(), input.size());  // nft scripts are small
        close(in[1]);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;)
            if (n > 0) text.append(buf, static_cast<size_t>(n));
            else if (errno != EINTR) break;
        close(out[0]);
        if (output) *output = text;
        if (rc != 0) return -1;
        int status = 0;
        while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Puts a port into the burst sets for burstMs on a steady schedule.
    class BurstTimer {
    public:
        BurstTimer(LanLab* lab, std::string port, std::vector<std::string> sets, int burstMs, int periodMs)
            : lab_(lab), port_(std::move(port)), sets_(std::move(sets)), thread_([this, burstMs, periodMs] { Loop(burstMs, periodMs); }) {}
        ~BurstTimer() {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stop_ = true;
            }
            wake_.notify_all();
            thread_.join();
            // A burst under way ends now (one that already ended is no longer in the set).
            for (const std::string& set : sets_) {
                std::string output;
                lab_->Nft("delete element bridge qjlan " + set + " { \"" + port_ + "\" }\n", &output);
            }
        }

    private:
        void Loop(int burstMs, int periodMs) {
            auto next = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                next += std::chrono::milliseconds(periodMs);
                if (wake_.wait_until(lock, next, [this] { return stop_; })) return;
                std::string script, output;
                for (const std::string& set : sets_)
                    script += "add element bridge qjlan " + set + " { \"" + port_ + "\" timeout " + std::to_string(burstMs) + "ms }\n";
                lab_->Nft(script, &output);
            }
        }

        LanLab* lab_;
        std::string port_;
        std::vector<std::string> sets_;
        std::mutex mutex_;
        std::condition_variable wake_;
        bool stop_ = false;
        std::thread thread_;
    };

    static int NextIndex() {
        static int next = 0;
        return next++;
    }
    std::string Name(const std::string& role) const {
        return "qjlan-" + std::to_string(index_) + role + "-" + std::to_string(getpid());
    }
    static std::string Join(const std::vector<std::string>& argv) {
        std::string line;
        for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
        return line;
    }

    // Runs an nft script in the router (one transaction: all of it or nothing).
    int Nft(const std::string& script, std::string* output) const {
        return Run({kNsenter, "--net=/run/netns/" + router_, kNft, "-f", "-"}, output, script);
    }

    std::vector<std::string> Chains(const Node& node, LanDirection way) const {
        std::vector<std::string> chains;
        if (static_cast<int>(way) & static_cast<int>(LanDirection::ToNode)) chains.push_back("to_" + node.port);
        if (static_cast<int>(way) & static_cast<int>(LanDirection::FromNode)) chains.push_back("from_" + node.port);
        return chains;
    }

    // Replaces the fault of the chosen directions by rule ("" leaves none).
    bool SetFault(const Node& node, LanDirection way, const std::string& rule) {
        std::string script;
        for (const std::string& chain : Chains(node, way)) {
            script += "flush chain bridge qjlan " + chain + "_fault\n";
            if (!rule.empty()) script += "add rule bridge qjlan " + chain + "_fault " + rule + "\n";
        }
        std::string output;
        if (Nft(script, &output) != 0) return false;
        for (const std::string& chain : Chains(node, way))
            if (rule.empty()) faulted_.erase(chain);
            else faulted_.insert(chain);
        return true;
    }

    Traffic ReadCounter(const std::string& name) const {
        std::string output;
        Traffic traffic;
        if (Run({kNsenter, "--net=/run/netns/" + router_, kNft, "list", "counter", "bridge", "qjlan", name}, &output) != 0)
            return traffic;
        unsigned long long packets = 0, bytes = 0;
        const size_t at = output.find("packets ");
        if (at != std::string::npos && std::sscanf(output.c_str() + at, "packets %llu bytes %llu", &packets, &bytes) == 2) {
            traffic.packets = packets;
            traffic.bytes = bytes;
        }
        return traffic;
    }

    const int index_;
    std::string router_;
    std::vector<std::unique_ptr<Node>> nodes_;
    int lanCount_ = 0, natCount_ = 0;
    std::map<std::string, std::unique_ptr<BurstTimer>> bursts_;
    std::set<std::string> faulted_, capped_;  // chains with a fault, "namespace device" with a cap
};

}  // namespace qjtest

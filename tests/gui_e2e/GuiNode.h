// What the user-driven end-to-end tests run the real program in: two network
// namespaces joined by a veth pair (or, on request, a teacher and pupils on the LAN lab of
// tests/support/LanLab.h, some of them behind its NAT), each with its own /run, IPC namespace,
// system bus and Avahi daemon (so DNS-SD never leaves the test), and in each a
// desktop of its own made by scripts/with-test-env (Xvfb with openbox, session
// bus, PulseAudio with a null sink). Programs start inside a node on its
// desktop; the test finds their widgets through the inspector plugin and acts
// only by X input (xdotool) on that desktop's display.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "InspectorClient.h"
#include "LanLab.h"
#include "Pacer.h"
#include "TempDir.h"
#include "TestProcess.h"

namespace guie2e {

using qjtest::TestProcess;
// Polls done() until it holds or the time is up.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) { return qjtest::WaitUntil(done, timeoutMs); }
using Widget = qjtest::InspectedWidget;

inline int RunQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// For a scenario's own lengths (how long a link stays down), never to wait for a program.
inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs work on a thread of its own inside the network namespace ns (by its name
// under /run/netns), waiting for it; false when the namespace cannot be entered.
// What work connects to there stays usable from any thread afterwards.
inline bool InNetworkNamespace(const std::string& ns, const std::function<void()>& work) {
    bool entered = false;
    std::thread([&] {
        const int netns = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (netns < 0)
            return;
        entered = setns(netns, CLONE_NEWNET) == 0;
        close(netns);
        if (entered)
            work();
    }).join();
    return entered;
}

// The scale the suite's programs run at (QJ_GUI_TEACHER_SCALE, Qt's scale factor; 1.0 unset).
inline double TeacherScale() {
    const char* scale = getenv("QJ_GUI_TEACHER_SCALE");
    return scale && *scale ? atof(scale) : 1.0;
}

// That scale as QT_SCALE_FACTOR takes it ("1", "1.5").
inline std::string ScaleText() {
    char scale[16];
    snprintf(scale, sizeof scale, "%g", TeacherScale());
    return scale;
}

// Where a screen is kept for a person to look at: NAME.png among the artefacts.
inline std::string ArtifactPath(const std::string& name) {
    const std::string folder = QJ_GUI_E2E_ARTIFACTS;
    QDir().mkpath(QString::fromStdString(folder));
    return folder + "/" + name + ".png";
}

// The same at the suite's scale: NAME-xSCALE.png.
inline std::string ScaledArtifact(const std::string& name) {
    char scale[16];
    snprintf(scale, sizeof scale, "x%.1f", TeacherScale());
    return ArtifactPath(name + "-" + scale);
}

inline std::string ProgramPath() { return std::string(QJ_PROGRAM_DIR) + "/QJScreenShare"; }

// A process of the given name that descends from the given one, or 0.
inline pid_t DescendantNamed(pid_t ancestor, const std::string& name) {
    const auto parentOf = [](pid_t pid) -> pid_t {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            return 0;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        return parent;
    };
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string command;
        std::getline(comm, command);
        if (command != name)
            continue;
        for (pid_t up = parentOf(pid); up > 1; up = parentOf(up))
            if (up == ancestor)
                return pid;
    }
    return 0;
}

// One network namespace with a holder process that owns its private /run and IPC
// namespace, a system bus and an Avahi daemon.
class Node {
public:
    std::string ns, iface, address, hostName, folder;
    // The node as the LAN lab knows it (its faults and counters), on a lab only.
    qjtest::LanLab::Node* lan = nullptr;

    ~Node() { Stop(); }

    // The command line that runs argv inside the node.
    std::vector<std::string> Enter(const std::vector<std::string>& argv) const {
        std::vector<std::string> full = {"/usr/bin/nsenter", "-t", std::to_string(holder_.Pid()), "-m", "-n", "-i", "--"};
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }

    // After the namespace and its link exist: the holder and the two daemons.
    bool StartServices(std::string* error) {
        // ip netns exec gives a mount namespace of its own; unshare adds the IPC one, so
        // shared-memory keys and the X server's MIT-SHM segments stay inside the node. The
        // X sockets get a folder of their own too: an X server here must neither take nor
        // replace the socket file of a display outside.
        const std::string script =
            "mount -t tmpfs tmpfs /run && mkdir -p /run/dbus /run/avahi-daemon && "
            "mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && echo ready && exec sleep 3600";
        if (!holder_.Start({"/usr/sbin/ip", "netns", "exec", ns, "/usr/bin/unshare", "--ipc", "/bin/sh", "-c", script})) {
            *error = "holder of " + ns;
            return false;
        }
        std::string rest;
        if (!holder_.WaitForPrefix("ready", rest, 10000)) {
            *error = "holder of " + ns + " did not come up";
            return false;
        }
        if (!dbus_.Start(Enter({"/usr/bin/dbus-daemon", "--system", "--nofork", "--nopidfile"}))) {
            *error = "system bus of " + ns;
            return false;
        }
        const std::string socket = "/proc/" + std::to_string(holder_.Pid()) + "/root/run/dbus/system_bus_socket";
        if (!WaitFor([&] { struct stat st {}; return stat(socket.c_str(), &st) == 0; }, 5000)) {
            *error = "system bus of " + ns + " did not come up";
            return false;
        }
        const std::string conf = folder + "/avahi.conf";
        std::ofstream(conf) << "[server]\nhost-name=" << hostName << "\nallow-interfaces=" << iface
                            << "\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                            << "[publish]\npublish-workstation=no\npublish-hinfo=no\n[reflector]\nenable-reflector=no\n";
        // Its log goes to a file: a line per service it publishes would fill a pipe
        // that nobody reads any more, and the daemon would stop in the middle of a write.
        const std::string log = folder + "/avahi.log";
        if (!avahi_.Start(Enter({"/bin/sh", "-c", "exec /usr/sbin/avahi-daemon -f " + conf +
                                                      " --no-chroot --no-drop-root --no-rlimits --no-proc-title >'" +
                                                      log + "' 2>&1"}))) {
            *error = "avahi-daemon of " + ns;
            return false;
        }
        const auto started = [&log] {
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);)
                if (line.find("Server startup complete") != std::string::npos)
                    return true;
            return false;
        };
        if (!WaitFor(started, 15000)) {
            *error = "avahi-daemon of " + ns + " did not start";
            return false;
        }
        // Programs the lab starts in the node meet its bus and Avahi too.
        if (lan)
            lan->holder = holder_.Pid();
        return true;
    }

    void Stop() {
        for (TestProcess* p : {&avahi_, &dbus_, &holder_}) {
            if (p->Pid() <= 0)
                continue;
            p->Kill(SIGTERM);
            if (p->Wait(3000) == -1)
                p->Kill(SIGKILL);
            p->Stop();
        }
    }

private:
    TestProcess holder_, dbus_, avahi_;
};

// Where the nodes sit: by default two nodes joined by a veth pair, 10.212.0.1 (A) and
// 10.212.0.2 (B). On a LAN lab the teacher (A) and lanPupils pupils (B first) each have a
// port of the router's bridge, and natPupils more pupils sit behind its NAT, reaching the
// teacher from the router's one address; the lab cuts, thins or narrows any node's link.
struct Topology {
    bool lan = false;
    int lanPupils = 1;
    int natPupils = 0;

    // On the LAN lab: lanPupils pupils on the bridge, natPupils behind the NAT.
    static Topology Lab(int lanPupils, int natPupils = 0) {
        Topology topology;
        topology.lan = true;
        topology.lanPupils = lanPupils;
        topology.natPupils = natPupils;
        return topology;
    }
};

class NodePair {
public:
    ~NodePair() { Stop(); }

    // "" on success, else why not; *skip is set when the machine cannot do it at all.
    std::string Start(bool* skip, const Topology& topology = {}) {
        *skip = false;
        if (geteuid() != 0) {
            *skip = true;
            return "needs root to create network namespaces";
        }
        if (!dir_.Create("qj-gui-e2e"))
            return "temporary folder";
        if (topology.lan)
            return StartOnLab(skip, topology);
        const std::string tag = std::to_string(getpid());
        const char* names[2] = {"a", "b"};
        for (int i = 0; i < 2; ++i) {
            nodes_.push_back(std::make_unique<Node>());
            Node& n = *nodes_[i];
            n.ns = std::string("qjgui-") + names[i] + "-" + tag;
            n.iface = std::string("qjg-") + names[i];
            n.address = "10.212.0." + std::to_string(i + 1);
            n.hostName = n.ns;
            n.folder = dir_.path() + "/" + names[i];
            mkdir(n.folder.c_str(), 0755);
            if (RunQuiet("ip netns add " + n.ns) != 0) {
                *skip = i == 0;
                return "ip netns add " + n.ns;
            }
            made_ = i + 1;
        }
        Node& a = *nodes_[0];
        Node& b = *nodes_[1];
        if (RunQuiet("ip -n " + a.ns + " link add " + a.iface + " type veth peer name " + b.iface + " netns " + b.ns) != 0)
            return "veth pair";
        for (Node* n : {&a, &b}) {
            if (RunQuiet("ip -n " + n->ns + " addr add " + n->address + "/24 dev " + n->iface) != 0 ||
                RunQuiet("ip -n " + n->ns + " link set lo up") != 0 ||
                RunQuiet("ip -n " + n->ns + " link set " + n->iface + " up") != 0)
                return "addresses of " + n->ns;
            std::string error;
            if (!n->StartServices(&error))
                return error;
        }
        return "";
    }

    void Stop() {
        for (auto& node : nodes_)
            node->Stop();
        for (int i = 0; i < made_; ++i)
            RunQuiet("ip netns del " + nodes_[i]->ns);
        made_ = 0;
        nodes_.clear();
        lab_.reset();  // its namespaces with it
        dir_.Remove();
    }

    Node& A() { return *nodes_[0]; }
    Node& B() { return *nodes_[1]; }
    // The i-th pupil on the bridge (0 is B), and the i-th behind the NAT.
    Node& Pupil(int i) { return *nodes_[1 + i]; }
    Node& NatPupil(int i) { return *nodes_[1 + lanPupils_ + i]; }
    // The LAN lab the nodes sit on (faults, counters); nullptr for a veth pair.
    qjtest::LanLab* Lab() { return lab_.get(); }
    const std::string& Folder() const { return dir_.path(); }

private:
    std::string StartOnLab(bool* skip, const Topology& topology) {
        const std::string unavailable = qjtest::LanLab::Unavailable();
        if (!unavailable.empty()) {
            *skip = true;
            return unavailable;
        }
        lab_ = std::make_unique<qjtest::LanLab>();
        const std::string error = lab_->Start();
        if (!error.empty())
            return "LAN lab: " + error;
        lanPupils_ = topology.lanPupils;
        const int count = 1 + topology.lanPupils + topology.natPupils;
        for (int i = 0; i < count; ++i) {
            const bool natted = i > topology.lanPupils;
            const std::string name = i == 0 ? "teacher" : natted ? "nat-pupil-" + std::to_string(i - 1 - lanPupils_)
                                                                 : "pupil-" + std::to_string(i - 1);
            std::string why;
            qjtest::LanLab::Node* place = lab_->AddNode(name, natted, &why);
            if (!place)
                return "LAN lab node " + name + ": " + why;
            nodes_.push_back(std::make_unique<Node>());
            Node& n = *nodes_.back();
            n.lan = place;
            n.ns = place->ns;
            n.iface = place->iface;
            n.address = place->address;
            n.hostName = "qjgui-" + name + "-" + std::to_string(getpid());
            n.folder = dir_.path() + "/" + name;
            mkdir(n.folder.c_str(), 0755);
            if (!n.StartServices(&why))
                return why;
        }
        return "";
    }

    qjtest::TempDir dir_;
    std::unique_ptr<qjtest::LanLab> lab_;
    std::vector<std::unique_ptr<Node>> nodes_;
    int made_ = 0;
    int lanPupils_ = 0;
};

// A desktop inside a node: scripts/with-test-env waiting on its standard input.
class Desktop {
public:
    ~Desktop() { Stop(); }

    // size: the screen's "WIDTHxHEIGHT", empty for the test environment's own.
    bool Start(const Node& node, const std::string& size = std::string()) {
        node_ = &node;
        const std::string envFile = node.folder + "/desktop.env";
        const std::string inner = "env > '" + envFile + "'; echo ready; read line";
        if (!process_.Start(node.Enter({"/usr/bin/env", "QJ_TEST_SCREEN_SIZE=" + size,
                                        std::string(QJ_SOURCE_DIR) + "/scripts/with-test-env", "/bin/sh", "-c", inner})))
            return false;
        std::string rest;
        if (!process_.WaitForPrefix("ready", rest, 30000))
            return false;
        std::ifstream in(envFile);
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                env_[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return !Display().empty();
    }

    void Stop() {
        if (process_.Pid() <= 0)
            return;
        process_.CloseStdin();
        if (process_.Wait(10000) == -1)
            process_.Kill(SIGKILL);
        process_.Stop();
    }

    std::string Get(const std::string& name) const {
        auto it = env_.find(name);
        return it == env_.end() ? std::string() : it->second;
    }
    std::string Display() const { return Get("DISPLAY"); }
    std::string PulseServer() const { return "unix:" + Get("XDG_RUNTIME_DIR") + "/pulse/native"; }

    // The environment of a program on this desktop: the desktop's own, where every
    // network part may use the node's link, and the given overrides.
    std::vector<std::string> ProgramEnv(const std::map<std::string, std::string>& overrides) const {
        std::map<std::string, std::string> env;
        for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "TMPDIR", "DBUS_SESSION_BUS_ADDRESS", "QT_FONT_DPI", "QT_QPA_PLATFORM", "NO_AT_BRIDGE",
                                 "AVAHI_COMPAT_NOWARN", "HOME", "PATH", "LANG",
                                 // A sanitizer run's settings reach the programs it watches.
                                 "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "G_SLICE",
                                 "LD_PRELOAD"})
            if (!Get(name).empty())
                env[name] = Get(name);
        env["PULSE_SERVER"] = PulseServer();
        for (const auto& [name, value] : overrides)
            env[name] = value;
        std::vector<std::string> list;
        for (const auto& [name, value] : env)
            list.push_back(name + "=" + value);
        return list;
    }

    // Runs an X client of the test on this desktop (inside the node: its display is
    // reachable only there); true when it ended with 0.
    bool RunX(const std::vector<std::string>& argv) const {
        std::vector<std::string> full = {"/usr/bin/env", "DISPLAY=" + Display()};
        full.insert(full.end(), argv.begin(), argv.end());
        TestProcess client;
        if (!client.Start(node_->Enter(full)))
            return false;
        const int status = client.Wait(20000);
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Starts a long-running X client of the test on this desktop.
    bool StartX(TestProcess& process, const std::vector<std::string>& argv) const {
        std::vector<std::string> full = {"/usr/bin/env", "DISPLAY=" + Display()};
        full.insert(full.end(), argv.begin(), argv.end());
        return process.Start(node_->Enter(full));
    }

    // X input on this desktop.
    bool Xdotool(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunX(argv);
    }
    // One xdotool run for the move and the click. (--sync would wait for a motion
    // event that never comes when the pointer is already there.)
    bool Click(int x, int y, int button = 1) const {
        return Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
    }
    bool Move(int x, int y) const { return Xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }
    bool Type(const std::string& text) const { return Xdotool({"type", "--delay", "30", text}); }
    bool Key(const std::string& keys) const { return Xdotool({"key", keys}); }

    // A picture of the whole screen, or of one window.
    QImage Screenshot(double window = 0) const {
        const std::string out = Get("TMPDIR") + "/shot-" + std::to_string(++shots_) + ".png";
        std::vector<std::string> argv = {std::string(QJ_TESTS_BIN_DIR) + "/qj-screenshot", out};
        if (window != 0)
            argv.push_back(std::to_string(static_cast<unsigned long>(window)));
        if (!RunX(argv))
            return QImage();
        QImage image(QString::fromStdString(out));
        std::remove(out.c_str());
        return image.convertToFormat(QImage::Format_RGB32);
    }

private:
    const Node* node_ = nullptr;
    TestProcess process_;
    std::map<std::string, std::string> env_;
    mutable int shots_ = 0;
};

// After a failed step, the desktops' screens as they were, each kept where artifact
// puts STEP-failed-LABEL.
inline void KeepScreensOfFailedStep(const std::vector<std::pair<std::string, const Desktop*>>& desktops,
                                    const std::function<std::string(const std::string&)>& artifact) {
    if (!::testing::Test::HasFailure())
        return;
    const std::string step = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (const auto& [label, desktop] : desktops)
        desktop->Screenshot().save(QString::fromStdString(artifact(step + "-failed-" + label)));
}
// Of two desktops: STEP-failed-A and STEP-failed-B.
inline void KeepScreensOfFailedStep(const Desktop& a, const Desktop& b,
                                    const std::function<std::string(const std::string&)>& artifact) {
    KeepScreensOfFailedStep({{"A", &a}, {"B", &b}}, artifact);
}

// A program on a desktop, with the inspector loaded into it.
class Program {
public:
    ~Program() { Stop(); }

    bool Start(const Node& node, const Desktop& desktop, const std::vector<std::string>& argv,
               std::map<std::string, std::string> env) {
        const std::string socket = node.folder + "/inspect-" + std::to_string(++count_) + ".sock";
        inspector_.SetSocket(socket);
        for (const auto& [name, value] : qjtest::InspectorClient::ProgramEnv(socket, QJ_TESTS_BIN_DIR))
            env[name] = value;
        env["QJ_TEST_ADMIT_ADAPTERS"] = node.iface;
        log_ = node.folder + "/program-" + std::to_string(count_) + ".log";
        // Its output goes to a log of its own: nobody reads the pipe while it runs.
        std::vector<std::string> full = {"/bin/sh", "-c", "exec \"$@\" >>'" + log_ + "' 2>&1", "sh", "/usr/bin/env", "-i"};
        for (const std::string& e : desktop.ProgramEnv(env))
            full.push_back(e);
        full.insert(full.end(), argv.begin(), argv.end());
        return process_.Start(node.Enter(full));
    }

    void Stop() {
        if (process_.Pid() <= 0)
            return;
        process_.Kill(SIGTERM);
        if (process_.Wait(10000) == -1)
            process_.Kill(SIGKILL);
        process_.Stop();
    }
    int Wait(int timeoutMs) { return process_.Wait(timeoutMs); }
    bool Running() { return process_.Pid() > 0 && process_.Wait(0) == -1; }
    // The program's process (the wrappers that start it replace themselves by it).
    pid_t Pid() const { return process_.Pid(); }

    // What the inspector in the program reports.
    qjtest::InspectorClient& Inspector() { return inspector_; }
    QJsonObject Ask(const std::string& request) { return inspector_.Ask(request); }
    std::vector<Widget> Widgets(const std::string& key) { return inspector_.Widgets(key); }
    std::vector<Widget> Rows(const std::string& key) { return inspector_.Rows(key); }
    std::vector<Widget> Windows() { return inspector_.Windows(); }
    bool WaitWidget(const std::string& key, Widget* found, int timeoutMs,
                    const std::function<bool(const Widget&)>& want = nullptr) {
        return inspector_.WaitWidget(key, found, timeoutMs, want);
    }
    bool Visible(const std::string& key) { return inspector_.Visible(key); }
    const std::string& LogPath() const { return log_; }
    // Prints the last lines the program wrote (for a test that failed).
    void PrintLogTail(size_t count) const {
        std::ifstream log(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        printf("--- %s\n", log_.c_str());
        for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
            printf("%s\n", lines[i].c_str());
    }

private:
    TestProcess process_;
    std::string log_;
    qjtest::InspectorClient inspector_;
    static inline int count_ = 0;
};

// What a user does and sees through a program's widgets.

// Clicks the middle of the first visible widget of that name in the program, once
// its window has stopped moving (the window manager may still be placing it).
inline bool ClickOn(Program& program, const Desktop& desktop, const std::string& key, int timeoutMs = 10000,
                    const std::function<bool(const Widget&)>& want = nullptr) {
    Widget widget;
    return program.Inspector().WaitSettled(key, &widget, timeoutMs, want) && desktop.Click(widget.cx(), widget.cy());
}
// Clicks into a line edit (of a window of that class, when given), replaces its text by typing.
inline bool TypeInto(Program& program, const Desktop& desktop, const std::string& key, const std::string& text,
                     const char* windowClass = nullptr) {
    auto inWindow = [windowClass](const Widget& w) { return !windowClass || w.windowClass == windowClass; };
    return ClickOn(program, desktop, key, 10000, inWindow) && desktop.Key("ctrl+a") && desktop.Type(text);
}
// The program's visible top-level window of that class or object name.
inline bool WindowOf(Program& program, const char* cls, Widget* window, int timeoutMs = 10000) {
    return WaitFor(
        [&] {
            for (const Widget& w : program.Windows())
                if (w.cls == QLatin1String(cls) || w.name == QLatin1String(cls)) {
                    *window = w;
                    return true;
                }
            return false;
        },
        timeoutMs);
}
inline bool OnHomePage(Program& program) { return program.Visible("pushButton_create_share"); }
// The row showing text in the program's visible list view of that name, waiting for it.
inline bool RowNamed(Program& program, const std::string& list, const QString& text, Widget* row,
                     int timeoutMs = 10000) {
    return WaitFor(
        [&] {
            for (const Widget& r : program.Rows(list))
                if (r.text == text) {
                    *row = r;
                    return true;
                }
            return false;
        },
        timeoutMs);
}

// One person's place in a suite's world: a node, a desktop in it and the program they
// run there, as a suite's set-up starts them (StartSeats).
class Seat {
public:
    // who: whose place, as what did not start names it ("the teacher's", "a pupil's").
    Seat(std::string who, const Node& node, Desktop& desktop, Program& program)
        : who_(std::move(who)), node_(&node), desktop_(&desktop), program_(&program) {}
    // The desktop's screen in pixels; the test environment's own size unless given.
    Seat& Screen(int width, int height) {
        screen_ = std::to_string(width) + "x" + std::to_string(height);
        return *this;
    }
    // The program's settings as its QJScreenShare.conf holds them; without them none is
    // written.
    Seat& Settings(std::string lines) {
        settings_ = std::move(lines);
        return *this;
    }
    // More of the program's environment (an XDG_CONFIG_HOME here is where its settings go).
    Seat& Env(const std::map<std::string, std::string>& env) {
        for (const auto& [name, value] : env)
            env_[name] = value;
        return *this;
    }
    // The program at Qt's scale factor: the suite's (QJ_GUI_TEACHER_SCALE) unless given.
    Seat& Scaled(const std::string& scale = ScaleText()) {
        env_["QT_SCALE_FACTOR"] = scale;
        return *this;
    }

private:
    friend std::string StartSeats(const std::vector<Seat>& seats);

    std::string who_;
    const Node* node_;
    Desktop* desktop_;
    Program* program_;
    std::string screen_, settings_;
    std::map<std::string, std::string> env_;
};

// Starts the seats: every desktop (once, when seats share one), then each program with
// its settings written, and waits until each shows its main window. "" once all do, else
// what did not start.
inline std::string StartSeats(const std::vector<Seat>& seats) {
    std::vector<const Desktop*> started;
    for (const Seat& seat : seats) {
        if (std::find(started.begin(), started.end(), seat.desktop_) != started.end())
            continue;
        if (!seat.desktop_->Start(*seat.node_, seat.screen_))
            return seat.who_ + " desktop did not start";
        started.push_back(seat.desktop_);
    }
    for (const Seat& seat : seats) {
        if (!seat.settings_.empty()) {
            const auto config = seat.env_.find("XDG_CONFIG_HOME");
            const std::string folder = config != seat.env_.end() ? config->second : seat.desktop_->Get("XDG_CONFIG_HOME");
            if (!(std::ofstream(folder + "/QJScreenShare.conf") << seat.settings_))
                return seat.who_ + " settings could not be written";
        }
        if (!seat.program_->Start(*seat.node_, *seat.desktop_, {ProgramPath()}, seat.env_))
            return seat.who_ + " program did not start";
    }
    Widget main;
    for (const Seat& seat : seats)
        if (!seat.program_->WaitWidget("MainWindow", &main, 30000))
            return seat.who_ + " main window did not show";
    return "";
}
inline bool OnSessionPage(Program& program) { return program.Visible("pushButton_exit_meeting"); }
// The renderer showing the shared picture where a viewer watches: the full-screen
// view's, or the session page's (OpenGL or software), waiting for it.
inline bool PictureArea(Program& program, bool fullScreen, Widget* area, int timeoutMs) {
    const std::vector<std::string> keys = fullScreen
                                              ? std::vector<std::string>{"widget_full_opengl", "widget_full_painter"}
                                              : std::vector<std::string>{"widget_view_opengl", "widget_view_painter"};
    return WaitFor(
        [&] {
            for (const std::string& key : keys)
                for (const Widget& w : program.Widgets(key))
                    if (w.w > 100 && w.h > 100) {
                        *area = w;
                        return true;
                    }
            return false;
        },
        timeoutMs);
}

// A test suite on one world (nodes, desktops, programs) that its SetUpTestSuite makes
// once through NewWorld, removed after the suite (its members' destructors stop what
// they started, the last declared first). Why it could not be made, or why the
// machine cannot have it, is what each test then reports. Base is ::testing::Test or
// a ::testing::TestWithParam.
template <typename World, typename Base = ::testing::Test>
class WorldSuite : public Base {
protected:
    static World& NewWorld() {
        delete world_;
        world_ = new World;
        skip_.clear();
        error_.clear();
        return *world_;
    }
    static void Skip(const std::string& why) { skip_ = why; }
    static void Fail(const std::string& why) { error_ = why; }
    // Keeps error for the tests to report (skip: the machine cannot have the world at
    // all, so they skip); true when error is empty.
    static bool Made(const std::string& error, bool skip = false) {
        if (!error.empty())
            (skip ? skip_ : error_) = error;
        return error.empty();
    }
    // Starts the world's nodes (World has NodePair nodes); false, with why kept, when
    // they did not start.
    static bool StartNodes(const Topology& topology = {}) {
        bool skip = false;
        const std::string error = world_->nodes.Start(&skip, topology);
        return Made(error, skip);
    }
    // Starts the seats in the world's nodes (guie2e::StartSeats); false, with why kept,
    // when one did not start.
    static bool StartSeats(const std::vector<Seat>& seats) { return Made(guie2e::StartSeats(seats)); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
        ASSERT_TRUE(error_.empty()) << error_;
    }
    static bool HaveWorld() { return world_ != nullptr; }
    static World& W() { return *world_; }

private:
    static inline World* world_ = nullptr;
    static inline std::string skip_, error_;
};

}  // namespace guie2e

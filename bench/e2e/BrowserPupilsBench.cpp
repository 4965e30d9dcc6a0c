// browser_pupils_bench: pupils in a browser beside pupils in the program. The real
// programs on loopback: qj-host-probe sharing busy content at 1280x720 and 2 Mbit/s,
// relaycast_win, a few qj-viewer-probe pupils (the usual viewers), then N more pupils of
// one kind, program or browser (Chromium pages in one headless Debian Chromium, driven
// by tests/browser/driver). Printed per case:
//   - every pupil's pictures per second over the measured window (lowest and median),
//     browser pages as the page counts them (window.qjJoinPage.pictures);
//   - the host's CPU (qj-host-probe with its relay and file server) per second, and what
//     each added pupil costs it (against the usual viewers alone);
//   - the browser's own CPU (its pages' sound played to no device) and the machine's
//     load average: 30 pages decoding and drawing 720p in one browser on the host's own
//     machine take several cores (about a fifth of a core each), and
//     a page whose browser gets too little CPU shows fewer pictures than were sent
//     (the pages' own counters, getStats, are printed for a page that falls behind).
// Run under scripts/with-test-env. Arguments: [added pupils, 30 by default]
// [--usual N, 3 by default] [--seconds S, 20 by default] [--only program|browser].
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BrowserDriver.h"
#include "ProbeProcess.h"
#include "ProcessStats.h"
#include "ScreenContent.h"

using e2e::ProbeProcess;

namespace {

std::string Program(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU seconds of the host's processes so far.
double HostCpu(pid_t host, int relay, int fileServer) {
    double total = 0;
    for (pid_t pid : {host, pid_t(relay), pid_t(fileServer)})
        if (pid > 0) total += std::max(0.0, e2e::ProcessStats::Of(pid).cpuSeconds);
    return total;
}

// CPU seconds so far of root and every process below it (the browser's processes under
// its driver); a process that ended takes its time with it.
double TreeCpu(pid_t root) {
    std::map<pid_t, pid_t> parents;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
            if (!stat) continue;
            char buffer[1024] = {};
            const size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
            std::fclose(stat);
            buffer[n] = 0;
            int parent = 0;
            if (const char* close = std::strrchr(buffer, ')'))
                if (std::sscanf(close + 2, "%*c %d", &parent) == 1) parents[pid] = parent;
        }
        closedir(proc);
    }
    double total = 0;
    for (const auto& entry : parents) {
        pid_t pid = entry.first;
        for (int depth = 0; pid > 1 && pid != root && depth < 16; ++depth) {
            const auto up = parents.find(pid);
            pid = up == parents.end() ? 0 : up->second;
        }
        if (pid == root) total += std::max(0.0, e2e::ProcessStats::Of(entry.first).cpuSeconds);
    }
    return total;
}

// The machine's load average over the last minute: the figures are only as good as
// the CPU left to the programs measured.
double LoadAverage() {
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = -1;
        std::fclose(file);
    }
    return load;
}

// How long the host takes to serve its join page to a plain request of our own (ms; -1
// when it did not within 30 s): beside a page that does not load, it tells a host that
// does not answer from a browser that does not ask.
double PageAnswerMs(int port) {
    const double start = Now();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buffer[4096];
            answered = recv(fd, buffer, sizeof buffer, 0) > 0;
        }
    }
    close(fd);
    return answered ? (Now() - start) * 1000 : -1;
}

struct Host {
    ProbeProcess probe;
    int port = 0;
    int relay = -1;
    int fileServer = -1;
    QString url;

    bool Start(int places) {
        if (!probe.Start({Program("qj-host-probe"), "--name", "bench", "--source", "rect:0,0,1280,720", "--bitrate",
                          "2000000", "--max-viewers", std::to_string(places)}))
            return false;
        std::string text;
        if (!probe.WaitLinePrefix("port=", &text, 60000)) return false;
        port = std::atoi(text.c_str());
        const QJsonObject started = probe.WaitEvent("started", 10000);
        relay = started.value("relay_pid").toInt(-1);
        fileServer = started.value("filehost_pid").toInt(-1);
        url = started.value("web_url").toString();
        return !url.isEmpty();
    }
    int Joined() {
        probe.Poll(100);
        return probe.Count([](const QJsonObject& e) { return e.value("event").toString() == "joined"; }) -
               probe.Count([](const QJsonObject& e) { return e.value("event").toString() == "left"; });
    }
};

// Kept in every page before its own scripts: its peer connections, for the report below.
const char* const kKeepConnections =
    "(() => { const Native = window.RTCPeerConnection; if (!Native) return; window.qjConnections = [];"
    " window.RTCPeerConnection = function (...args) { const pc = new Native(...args);"
    " window.qjConnections.push(pc); return pc; };"
    " window.RTCPeerConnection.prototype = Native.prototype; })();";

// What a page's newest connection says of its video: the browser's own counters
// (getStats), beside the page's.
const char* const kPageReport =
    "(async () => { const s = window.qjJoinPage || {}; const list = window.qjConnections || [];"
    " const pc = list[list.length - 1]; const v = document.getElementById('picture');"
    " const r = {phase: s.phase, pictures: s.pictures, joins: s.joins, plays: s.plays,"
    " visible: document.visibilityState, paused: v ? v.paused : null, ready: v ? v.readyState : null,"
    " connections: list.length, state: pc ? pc.connectionState : 'none'};"
    " if (pc) (await pc.getStats()).forEach((e) => { if (e.type === 'inbound-rtp' && e.kind === 'video') {"
    " r.packets = e.packetsReceived; r.lost = e.packetsLost; r.framesReceived = e.framesReceived;"
    " r.decoded = e.framesDecoded; r.dropped = e.framesDropped; r.keyFrames = e.keyFramesDecoded;"
    " r.nacks = e.nackCount; r.plis = e.pliCount; r.freezes = e.freezeCount; r.kbytes = Math.round(e.bytesReceived / 1024);"
    " r.decodeMs = e.framesDecoded ? Math.round(1000 * e.totalDecodeTime / e.framesDecoded) : -1; } });"
    " return JSON.stringify(r); })()";

// The pictures the page's newest connection has received whole (getStats): what the
// relay delivered, whether or not the browser found the time to show them.
const char* const kFramesReceived =
    "(async () => { const list = window.qjConnections || []; const pc = list[list.length - 1]; let n = -1;"
    " if (pc) (await pc.getStats()).forEach((e) => { if (e.type === 'inbound-rtp' && e.kind === 'video')"
    " n = e.framesReceived; }); return n; })()";

struct ProgramPupil {
    std::unique_ptr<ProbeProcess> probe;
};

// Lets `seconds` pass while the program pupils' output is read.
void Spend(double seconds, std::vector<ProgramPupil>& pupils) {
    const double end = Now() + seconds;
    do
        for (ProgramPupil& pupil : pupils) pupil.probe->Poll(20);
    while (Now() < end);
}

bool RunCase(const char* kind, int added, int usual, double seconds) {
    e2e::ScreenContent content(0, 0, 1280, 720, e2e::ScreenContent::Motion::kBusy);
    if (!content.Start()) return false;
    Host host;
    if (!host.Start(usual + added + 4)) {
        std::fprintf(stderr, "browser_pupils_bench: hosting did not start\n");
        return false;
    }
    std::vector<ProgramPupil> pupils;
    const auto join = [&](const std::string& name) {
        ProgramPupil pupil{std::make_unique<ProbeProcess>()};
        pupil.probe->Start({Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port", std::to_string(host.port),
                            "--name", name, "--seconds", "7200"});
        pupils.push_back(std::move(pupil));
    };
    // Every program pupil runs until the end of the case (SIGTERM): however long the
    // pages take to come in, the usual viewers are still there to be measured.
    for (int i = 0; i < usual; ++i) join("usual " + std::to_string(i));
    for (ProgramPupil& pupil : pupils) pupil.probe->WaitEvent("first_picture", 60000);

    // The usual viewers alone: the host's cost before anyone is added.
    Spend(3, pupils);
    double cpu0 = HostCpu(host.probe.Pid(), host.relay, host.fileServer);
    double t0 = Now();
    Spend(seconds / 2, pupils);
    const double baseCpu = (HostCpu(host.probe.Pid(), host.relay, host.fileServer) - cpu0) / (Now() - t0);

    std::unique_ptr<browsertest::BrowserDriver> browser;
    std::vector<QString> pages;
    int reloads = 0;
    if (std::strcmp(kind, "browser") == 0) {
        // The pages' sound is decoded and played as ever, to no device: thirty pupils'
        // sound mixed into the host machine's sound server is a cost no classroom has
        // (each pupil's own device plays its own).
        setenv("QJ_CHROMIUM_EXTRA_ARGS", "--disable-audio-output", 0);
        browser = std::make_unique<browsertest::BrowserDriver>();
        if (!browser->Start()) {
            std::fprintf(stderr, "browser_pupils_bench: the browser did not start\n");
            return false;
        }
        const auto report = [&](const char* why) {
            std::fprintf(stderr, "browser_pupils_bench: %s; the host serves its page in %.0f ms; the pages:\n", why,
                         PageAnswerMs(host.port));
            for (const QString& page : pages)
                std::fprintf(stderr, "  %s %s\n", qPrintable(page), qPrintable(browser->Eval(page, kPageReport).toString()));
        };
        // One after the other, each playing before the next comes, as pupils come in;
        // after each, how the pages before it have played meanwhile.
        std::vector<int> seen;
        double since = Now();
        for (int i = 0; i < added; ++i) {
            const QString page = QStringLiteral("p%1").arg(i);
            pages.push_back(page);
            // A page that did not load is loaded again, as its pupil would (a browser
            // short of CPU may be hung up before it sends its request); counted below.
            bool opened = browser->Open(page, host.url, browsertest::kPhone, kKeepConnections);
            if (!opened) {
                std::fprintf(stderr, "browser_pupils_bench: page %d loaded again after: %s (the host serves its page in %.0f ms)\n", i,
                             qPrintable(browser->LastError()), PageAnswerMs(host.port));
                ++reloads;
                browser->Close(page);
                opened = browser->Open(page, host.url, browsertest::kPhone, kKeepConnections);
            }
            if (!opened ||
                !browser->Join(page, QStringLiteral("浏览器 %1").arg(i)) ||
                !qjtest::WaitUntil(
                    [&] {
                        // The others' output is read meanwhile: a probe whose pipe fills stops.
                        host.probe.Poll(0);
                        Spend(0, pupils);
                        return browser->Pictures(page) >= 5;
                    },
                    60000, 100)) {
                report(qPrintable(QStringLiteral("page %1 did not join and play (%2)").arg(i).arg(browser->LastError())));
                return false;
            }
            host.probe.Poll(0);
            Spend(0.2, pupils);
            const double answerMs = PageAnswerMs(host.port);
            std::vector<double> rates;
            const double t = Now();
            for (size_t k = 0; k + 1 < pages.size(); ++k) {
                const int count = browser->Pictures(pages[k]);
                rates.push_back((count - seen[k]) / (t - since));
                seen[k] = count;
            }
            seen.push_back(browser->Pictures(page));
            since = t;
            if (!rates.empty())
                std::fprintf(stderr, "browser_pupils_bench: %d pages; while the last joined, the others' pictures/s lowest %.1f median %.1f; the host served its page in %.0f ms\n",
                             i + 1, *std::min_element(rates.begin(), rates.end()), Median(rates), answerMs);
        }
    } else {
        for (int i = 0; i < added; ++i) {
            join("program " + std::to_string(i));
            pupils.back().probe->WaitEvent("first_picture", 60000);
        }
    }
    const int joined = host.Joined();
    Spend(3, pupils);

    // The measured window: pictures of everybody and the host's CPU.
    std::vector<int> pageStart, receivedStart;
    for (const QString& page : pages) {
        pageStart.push_back(browser->Pictures(page));
        receivedStart.push_back(browser->Eval(page, kFramesReceived).toInt(-1));
    }
    cpu0 = HostCpu(host.probe.Pid(), host.relay, host.fileServer);
    const double browserCpu0 = browser ? TreeCpu(browser->Pid()) : 0;
    t0 = Now();
    Spend(seconds, pupils);
    const double elapsed = Now() - t0;
    const double cpu = (HostCpu(host.probe.Pid(), host.relay, host.fileServer) - cpu0) / elapsed;
    const double browserCpu = browser ? (TreeCpu(browser->Pid()) - browserCpu0) / elapsed : 0;
    std::vector<double> pageRates, receivedRates;
    for (size_t i = 0; i < pages.size(); ++i) {
        pageRates.push_back((browser->Pictures(pages[i]) - pageStart[i]) / elapsed);
        receivedRates.push_back((browser->Eval(pages[i], kFramesReceived).toInt(-1) - receivedStart[i]) / elapsed);
    }
    for (size_t i = 0; i < pages.size(); ++i)
        if (pageRates[i] < Median(pageRates) / 2)
            std::fprintf(stderr, "browser_pupils_bench: %s played %.1f pictures/s: %s\n", qPrintable(pages[i]),
                         pageRates[i], qPrintable(browser->Eval(pages[i], kPageReport).toString()));
    // The program pupils' own count, per whole second: the window is the last of their run.
    std::vector<double> programRates;
    for (ProgramPupil& pupil : pupils) pupil.probe->Signal(SIGTERM);
    for (ProgramPupil& pupil : pupils) {
        const QJsonArray perSecond = pupil.probe->WaitEvent("summary", 30000).value("pictures_per_second").toArray();
        const int window = std::min<int>(perSecond.size(), int(elapsed));
        if (window <= 0) continue;
        double total = 0;
        for (int i = perSecond.size() - window; i < perSecond.size(); ++i) total += perSecond[i].toDouble();
        programRates.push_back(total / window);
    }
    const auto low = [](const std::vector<double>& v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); };
    std::printf("%-8s +%-3d pupils (%d joined): host CPU %.2f cores (usual viewers alone %.2f), %.4f cores per added pupil; load average %.1f on %ld cores\n",
                kind, added, joined, cpu, baseCpu, added > 0 ? (cpu - baseCpu) / added : 0.0, LoadAverage(),
                sysconf(_SC_NPROCESSORS_ONLN));
    if (!pageRates.empty())
        std::printf("         browser pages: pictures/s shown lowest %.1f median %.1f, received whole lowest %.1f median %.1f;"
                    " the browser used %.2f cores; %d pages loaded twice\n",
                    low(pageRates), Median(pageRates), low(receivedRates), Median(receivedRates), browserCpu, reloads);
    if (!programRates.empty())
        std::printf("         program pupils: pictures/s lowest %.1f median %.1f\n", low(programRates),
                    Median(programRates));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!getenv("DISPLAY")) {
        std::fprintf(stderr, "browser_pupils_bench: needs the test display (scripts/with-test-env)\n");
        return 1;
    }
    const std::string missing = browsertest::MissingBrowser();
    if (!missing.empty()) {
        std::fprintf(stderr, "browser_pupils_bench: %s\n", missing.c_str());
        return 1;
    }
    int added = 30;
    int usual = 3;
    double seconds = 20;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--usual") == 0 && i + 1 < argc)
            usual = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(5.0, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::atoi(argv[i]) > 0)
            added = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: browser_pupils_bench [added pupils] [--usual N] [--seconds S] [--only program|browser]\n");
            return 1;
        }
    }
    bool ok = true;
    for (const char* kind : {"program", "browser"})
        if (only.empty() || only == kind) ok = RunCase(kind, added, usual, seconds) && ok;
    return ok ? 0 : 1;
}

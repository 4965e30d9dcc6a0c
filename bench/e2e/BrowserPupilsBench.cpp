// browser_pupils_bench: pupils in a browser beside pupils in the program. The real
// programs on loopback: qj-host-probe sharing busy content at 1280x720 and 2 Mbit/s,
// relaycast_win, a few qj-viewer-probe pupils (the usual viewers), then N more pupils of
// one kind, program or browser (Chromium pages in one headless Debian Chromium, driven
// by tests/browser/driver). Printed per case:
//   - every pupil's pictures per second over the measured window (lowest and median),
//     browser pages as the page counts them (window.qjJoinPage.pictures);
//   - the host's CPU (qj-host-probe with its relay and file server) per second, and what
//     each added pupil costs it (against the usual viewers alone).
// Run under scripts/with-test-env. Arguments: [added pupils, 30 by default]
// [--usual N, 3 by default] [--seconds S, 20 by default].
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct ProgramPupil {
    std::unique_ptr<ProbeProcess> probe;
};

// Lets `seconds` pass while the program pupils' output is read.
void Spend(double seconds, std::vector<ProgramPupil>& pupils) {
    const double end = Now() + seconds;
    while (Now() < end)
        for (ProgramPupil& pupil : pupils) pupil.probe->Poll(20);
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
                            "--name", name, "--seconds", std::to_string(int(seconds * 3 + 120))});
        pupils.push_back(std::move(pupil));
    };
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
    if (std::strcmp(kind, "browser") == 0) {
        browser = std::make_unique<browsertest::BrowserDriver>();
        if (!browser->Start()) {
            std::fprintf(stderr, "browser_pupils_bench: the browser did not start\n");
            return false;
        }
        // One after the other, each playing before the next comes, as pupils come in.
        for (int i = 0; i < added; ++i) {
            const QString page = QStringLiteral("p%1").arg(i);
            if (!browser->Open(page, host.url, browsertest::kPhone) ||
                !browser->Join(page, QStringLiteral("浏览器 %1").arg(i)) || !browser->WaitPictures(page, 0, 5, 60000)) {
                std::fprintf(stderr, "browser_pupils_bench: page %d did not join and play\n", i);
                return false;
            }
            pages.push_back(page);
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
    std::vector<int> pageStart;
    for (const QString& page : pages) pageStart.push_back(browser->Pictures(page));
    cpu0 = HostCpu(host.probe.Pid(), host.relay, host.fileServer);
    t0 = Now();
    Spend(seconds, pupils);
    const double elapsed = Now() - t0;
    const double cpu = (HostCpu(host.probe.Pid(), host.relay, host.fileServer) - cpu0) / elapsed;
    std::vector<double> pageRates;
    for (size_t i = 0; i < pages.size(); ++i)
        pageRates.push_back((browser->Pictures(pages[i]) - pageStart[i]) / elapsed);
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
    std::printf("%-8s +%-3d pupils (%d joined): host CPU %.2f cores (usual viewers alone %.2f), %.4f cores per added pupil\n",
                kind, added, joined, cpu, baseCpu, added > 0 ? (cpu - baseCpu) / added : 0.0);
    if (!pageRates.empty())
        std::printf("         browser pages: pictures/s lowest %.1f median %.1f\n", low(pageRates), Median(pageRates));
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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--usual") == 0 && i + 1 < argc)
            usual = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(5.0, std::atof(argv[++i]));
        else if (std::atoi(argv[i]) > 0)
            added = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: browser_pupils_bench [added pupils] [--usual N] [--seconds S]\n");
            return 1;
        }
    }
    bool ok = RunCase("program", added, usual, seconds);
    ok = RunCase("browser", added, usual, seconds) && ok;
    return ok ? 0 : 1;
}

// Our viewer beside a stock browser viewer on identical classroom links: a LAN of
// network namespaces (tests/support/LanLab.h) with the host (qj-host-probe sharing a busy
// picture, its relay) on one PC and two pupils, one running qj-viewer-probe and one
// running Debian's Chromium with a small page of ours that joins through the same
// WebSocket protocol (bench/netlab/browser_viewer.html). The same faults hit both
// pupils' links at once: random loss, bursts of total loss, outages, a narrow link (a
// rate cap set before they join). A third pupil with a clean link watches beside them:
// what a weak pupil costs the rest of the class shows in its pictures and in the key
// frames the host makes. Printed per case, medians of the runs: pictures per second,
// freezes (gaps of more than 200 ms: how many and their total), the longest gap after
// the first picture, damaged pictures, the first picture, for bursts and outages the
// time from the link's return to the next picture, the requests sent, and how often the
// pupil was told its connection was cut. A dip (a WiFi link at 4 Mbit/s that drops to
// 500 kbit/s for 30 s and comes back) adds the time from the link's return until the
// pupil shows the whole stream's pictures again (its full size).
//
// Run as root under scripts/with-test-env (Chromium: scripts/install-deps).
// Arguments: [clean|loss|bursts|outages|narrow|dip]... [--runs N] [--seconds S] [--no-browser]
#include <signal.h>
#include <sys/time.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HostBench.h"
#include "LanLab.h"
#include "ProbeProcess.h"
#include "ScreenContent.h"
#include "TempDir.h"
#include "TimeUtil.h"

namespace {

using qjtest::LanDirection;
using qjtest::LanLab;
using Node = LanLab::Node;

constexpr const char* kBrowser = "/usr/bin/chromium";
constexpr int kX = 100, kY = 100, kWidth = 960, kHeight = 540;
constexpr int kFreezeMs = 200;
constexpr int kWarmUpMs = 3000;
// A case's last picture counts as a recovery only within this long after the return.
constexpr int kRecoveryLimitMs = 20000;
// A dip: the link's rate before and after, during, and how long it is watched after.
constexpr int kDipHighKbit = 4000, kDipLowKbit = 500;
constexpr int kDipAfterMs = 20000;

double EpochMs() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now.tv_sec * 1000.0 + now.tv_usec / 1000.0;
}

// Lets `ms` pass (a fault's own length), calling `serve` meanwhile so that output pipes
// are read.
void Spend(int64_t ms, const std::function<void(int)>& serve) {
    const int64_t end = NowMs() + ms;
    for (int64_t left = ms; left > 0; left = end - NowMs()) serve(static_cast<int>(std::min<int64_t>(left, 100)));
}

struct Case {
    enum Kind { kClean, kLoss, kBursts, kOutage, kRate, kDip } kind;
    int value;  // loss percent, burst ms, outage seconds, kbit/s, dip seconds
    std::string Name() const {
        char text[64];
        if (kind == kClean) std::snprintf(text, sizeof text, "clean link");
        if (kind == kRate) std::snprintf(text, sizeof text, "%d kbit/s link", value);
        if (kind == kLoss) std::snprintf(text, sizeof text, "loss %d %%", value);
        if (kind == kBursts) std::snprintf(text, sizeof text, "%d ms bursts / 5 s", value);
        if (kind == kOutage) std::snprintf(text, sizeof text, "outage %d s", value);
        if (kind == kDip) std::snprintf(text, sizeof text, "4000/500 %d s", value);
        return text;
    }
};

// One viewer's figures of one run; -1 where nothing was measured.
struct Figures {
    double picturesPerSecond = -1, freezes = -1, freezeSeconds = -1, longestGapS = -1, damaged = -1,
           firstPictureMs = -1, recoveryMs = -1, nacks = -1, keyFrameRequests = -1, interruptions = -1,
           hostKeyFramesPerMinute = -1, wholeBackMs = -1;
};

// The time from the link's return (monotonic ms) to the first picture of the whole size
// after it: kRecoveryLimitMs when none came.
double WholeBackAfter(const std::vector<std::pair<double, int>>& sizes, double backMs) {
    for (const auto& size : sizes)
        if (size.first >= backMs && size.second == kWidth) return size.first - backMs;
    return kRecoveryLimitMs;
}

// Pictures that came after a gap of more than 200 ms (the freezes' ends), as monotonic ms.
struct Resumption {
    double atMs;
    double gapMs;
};

// The figures of a window [fromMs, toMs) of a run, from the freezes' ends and the
// number of pictures in it.
void FreezesIn(const std::vector<Resumption>& resumed, double fromMs, double toMs, Figures* out) {
    out->freezes = 0;
    out->freezeSeconds = 0;
    for (const Resumption& r : resumed) {
        if (r.atMs < fromMs || r.atMs >= toMs + kFreezeMs) continue;
        out->freezes += 1;
        out->freezeSeconds += r.gapMs / 1000.0;
    }
}

// The longest gap between pictures that began after the first picture (at firstMs) and
// before toMs.
double LongestGapS(const std::vector<Resumption>& resumed, double firstMs, double toMs) {
    if (firstMs < 0) return -1;
    double longest = 0;
    for (const Resumption& r : resumed)
        if (r.atMs > firstMs && r.atMs - r.gapMs < toMs) longest = std::max(longest, r.gapMs);
    return longest / 1000.0;
}

// The median over returns of the time from each return to the first picture after it.
double RecoveryAfter(const std::vector<Resumption>& resumed, const std::vector<double>& returnsMs) {
    std::vector<double> times;
    for (double back : returnsMs) {
        double first = -1;
        for (const Resumption& r : resumed)
            if (r.atMs >= back && r.atMs - back < kRecoveryLimitMs && (first < 0 || r.atMs < first)) first = r.atMs;
        times.push_back(first < 0 ? kRecoveryLimitMs : first - back);
    }
    return hostbench::Median(times);
}

class NetLab {
public:
    bool Start(bool browser, std::string* error) {
        if (!(*error = LanLab::Unavailable()).empty()) return false;
        if (!std::getenv("DISPLAY")) return (*error = "no X display to share"), false;
        if (browser && access(kBrowser, X_OK) != 0)
            return (*error = std::string(kBrowser) + " is missing (scripts/install-deps)"), false;
        if (!(*error = lab_.Start()).empty()) return false;
        host_ = lab_.AddNode("host", false, error);
        ours_ = host_ ? lab_.AddNode("our pupil", false, error) : nullptr;
        theirs_ = ours_ ? lab_.AddNode("browser pupil", false, error) : nullptr;
        other_ = theirs_ ? lab_.AddNode("other pupil", false, error) : nullptr;
        if (!other_) return false;
        if (!pipes_.Create("qj-netlab") || !profiles_.Create("qj-netlab-browser")) return (*error = "temp dirs"), false;
        content_ = std::make_unique<e2e::ScreenContent>(kX, kY, kWidth, kHeight, e2e::ScreenContent::Motion::kBusy);
        if (!content_->Start()) return (*error = "cannot draw on the display"), false;
        hostProbe_ = std::make_unique<e2e::ProbeProcess>();
        const std::string source = "rect:" + std::to_string(kX) + "," + std::to_string(kY) + "," +
                                   std::to_string(kWidth) + "," + std::to_string(kHeight);
        statsPath_ = pipes_.path() + "/relay-stats";
        if (!StartIn(hostProbe_.get(), *host_,
                     {hostbench::HostProgram("qj-host-probe"), "--name", "Lesson", "--source", source, "--max-viewers",
                      "10"},
                     {"QJ_RELAY_STATS_FILE=" + statsPath_}) ||
            !hostProbe_->WaitLinePrefix("port=", &port_, 30000))
            return (*error = "hosting did not start"), false;
        return true;
    }

    // Both pupils' links get the same fault (toward them, or both ways for outages).
    bool Fault(const std::function<bool(const Node&)>& apply) { return apply(*ours_) && apply(*theirs_); }
    LanLab& Lab() { return lab_; }

    // One run of a case: the three pupils join, the fault plays, they leave. A narrow
    // link is narrow from before the join on.
    struct RunFigures {
        Figures ours, theirs, other;
    };
    RunFigures Run(const Case& c, int seconds, bool browser) {
        Figures ours, theirs, other;
        if (c.kind == Case::kRate) Fault([&](const Node& n) { return lab_.SetRate(n, c.value); });
        if (c.kind == Case::kDip) Fault([&](const Node& n) { return lab_.SetRate(n, kDipHighKbit); });
        auto viewer = std::make_unique<e2e::ProbeProcess>();
        auto bystander = std::make_unique<e2e::ProbeProcess>();
        const int total = seconds + kWarmUpMs / 1000 + 15 + (c.kind == Case::kOutage ? c.value : 0) +
                          (c.kind == Case::kRate ? 30 : 0) +
                          (c.kind == Case::kDip ? c.value + kDipAfterMs / 1000 : 0);
        StartIn(viewer.get(), *ours_, {hostbench::Program("qj-viewer-probe"), "--host", host_->address, "--port", port_,
                                       "--name", "Our pupil", "--seconds", std::to_string(total)});
        StartIn(bystander.get(), *other_, {hostbench::Program("qj-viewer-probe"), "--host", host_->address, "--port",
                                           port_, "--name", "Other pupil", "--seconds", std::to_string(total)});
        std::unique_ptr<qjtest::TestProcess> page;
        std::vector<QJsonObject> pageEvents;
        if (browser) page = StartBrowser();
        auto serve = [&](int ms) {
            viewer->Poll(ms / 3);
            bystander->Poll(ms / 3);
            if (page) ReadPage(page.get(), &pageEvents, ms / 3);
        };
        // Both show pictures before the fault.
        const QJsonObject first = viewer->WaitEvent("first_picture", 30000);
        bystander->WaitEvent("first_picture", 30000);
        for (int64_t end = NowMs() + 30000; browser && NowMs() < end && !Has(pageEvents, "first_picture");)
            serve(100);
        Spend(kWarmUpMs, serve);
        const double keyFramesBefore = static_cast<double>(e2e::RelayKeyFramesSoFar(statsPath_));

        std::vector<double> returnsMs;  // monotonic
        const int64_t faultMs = NowMs();
        const double faultEpochMs = EpochMs();
        int64_t faultEndMs = faultMs;
        if (c.kind == Case::kClean || c.kind == Case::kRate) {
            Spend(seconds * 1000, serve);
            faultEndMs = NowMs();
            if (c.kind == Case::kRate) Fault([&](const Node& n) { return lab_.Clear(n); });
        } else if (c.kind == Case::kLoss) {
            Fault([&](const Node& n) { return lab_.SetLoss(n, c.value); });
            Spend(seconds * 1000, serve);
            faultEndMs = NowMs();
            Fault([&](const Node& n) { return lab_.Clear(n); });
        } else if (c.kind == Case::kBursts) {
            for (int64_t next = faultMs + 2500; next + c.value < faultMs + seconds * 1000; next += 5000) {
                Spend(next - NowMs(), serve);
                Fault([&](const Node& n) { return lab_.SetOutage(n, true, LanDirection::ToNode); });
                Spend(c.value, serve);
                returnsMs.push_back(static_cast<double>(NowMs()));
                Fault([&](const Node& n) { return lab_.SetOutage(n, false, LanDirection::ToNode); });
            }
            Spend(faultMs + seconds * 1000 - NowMs(), serve);
            faultEndMs = NowMs();
        } else if (c.kind == Case::kDip) {
            Fault([&](const Node& n) { return lab_.SetRate(n, kDipLowKbit); });
            Spend(c.value * 1000, serve);
            returnsMs.push_back(static_cast<double>(NowMs()));
            Fault([&](const Node& n) { return lab_.SetRate(n, kDipHighKbit); });
            Spend(kDipAfterMs, serve);
            faultEndMs = NowMs();
        } else {
            Fault([&](const Node& n) { return lab_.SetOutage(n, true, LanDirection::Both); });
            Spend(c.value * 1000, serve);
            returnsMs.push_back(static_cast<double>(NowMs()));
            Fault([&](const Node& n) { return lab_.SetOutage(n, false, LanDirection::Both); });
            Spend(10000, serve);
            faultEndMs = NowMs();
        }
        const double offsetEpochToMonotonic = faultMs - faultEpochMs;
        const double keyFramesAfter = static_cast<double>(e2e::RelayKeyFramesSoFar(statsPath_));
        if (keyFramesBefore >= 0 && keyFramesAfter >= keyFramesBefore && faultEndMs > faultMs)
            other.hostKeyFramesPerMinute = (keyFramesAfter - keyFramesBefore) * 60000.0 / (faultEndMs - faultMs);

        // Our viewers: their summaries and their freezes' ends.
        ViewerFigures(viewer.get(), first, faultMs, faultEndMs, returnsMs, &ours);
        ViewerFigures(bystander.get(), QJsonObject(), faultMs, faultEndMs, {}, &other);
        if (c.kind == Case::kDip) {
            std::vector<std::pair<double, int>> sizes;
            for (const QJsonObject& e : viewer->Events())
                if (e.value("event").toString() == "picture_size")
                    sizes.push_back({e.value("monotonic_ms").toDouble(), e.value("width").toInt()});
            ours.wholeBackMs = WholeBackAfter(sizes, returnsMs.front());
        }

        if (page) {
            ReadPage(page.get(), &pageEvents, 1500);
            std::vector<Resumption> resumed;
            std::vector<std::pair<double, int>> sizes;
            const QJsonObject* atStart = nullptr;
            const QJsonObject* atEnd = nullptr;
            double firstShownMs = -1;
            for (const QJsonObject& e : pageEvents) {
                const QString kind = e.value("event").toString();
                const double at = e.value("epoch_ms").toDouble() + offsetEpochToMonotonic;
                if (kind == "first_decoded" && theirs.firstPictureMs < 0) theirs.firstPictureMs = e.value("ms").toDouble();
                if (kind == "first_picture" && firstShownMs < 0) firstShownMs = at;
                if (kind == "resumed") resumed.push_back({at, e.value("gap_ms").toDouble()});
                if (kind == "picture_size") sizes.push_back({at, e.value("width").toInt()});
                if (kind == "stats" && at <= faultMs) atStart = &e;
                if (kind == "stats" && at <= faultEndMs) atEnd = &e;
            }
            if (atStart && atEnd && atEnd != atStart) {
                const double spanS = (atEnd->value("epoch_ms").toDouble() - atStart->value("epoch_ms").toDouble()) / 1000.0;
                theirs.picturesPerSecond =
                    (atEnd->value("frames_decoded").toDouble() - atStart->value("frames_decoded").toDouble()) / spanS;
                theirs.nacks = atEnd->value("nack_count").toDouble();
                theirs.keyFrameRequests = atEnd->value("pli_count").toDouble() + atEnd->value("fir_count").toDouble();
            }
            FreezesIn(resumed, static_cast<double>(faultMs), static_cast<double>(faultEndMs), &theirs);
            theirs.longestGapS = LongestGapS(resumed, firstShownMs, static_cast<double>(faultEndMs));
            if (!returnsMs.empty()) theirs.recoveryMs = RecoveryAfter(resumed, returnsMs);
            if (c.kind == Case::kDip) theirs.wholeBackMs = WholeBackAfter(sizes, returnsMs.front());
            StopBrowser(page.get());
        }
        viewer->Wait(5000);
        bystander->Wait(5000);
        lab_.Clear(*ours_);
        lab_.Clear(*theirs_);
        return {ours, theirs, other};
    }

private:
    bool StartIn(e2e::ProbeProcess* probe, const Node& node, std::vector<std::string> argv,
                 std::vector<std::string> env = {}) {
        env.insert(env.end(), {"QJ_LOOPBACK_ONLY=0", "QJ_TEST_ADMIT_ADAPTERS=lan0", "QJ_PIPE_DIR=" + pipes_.path(),
                               "AVAHI_COMPAT_NOWARN=1"});
        return probe->Start(node.EnterWithOwnRun(argv), env);
    }

    // One of our viewers, stopped now: its figures over the window [faultMs, faultEndMs).
    static void ViewerFigures(e2e::ProbeProcess* viewer, QJsonObject first, int64_t faultMs, int64_t faultEndMs,
                              const std::vector<double>& returnsMs, Figures* out) {
        viewer->Signal(SIGTERM);
        const QJsonObject summary = viewer->WaitEvent("summary", 20000);
        if (first.isEmpty()) first = viewer->WaitEvent("first_picture", 0);
        std::vector<Resumption> resumed;
        for (const QJsonObject& e : viewer->Events())
            if (e.value("event").toString() == "freeze_ended")
                resumed.push_back({e.value("monotonic_ms").toDouble(), e.value("gap_ms").toDouble()});
        const double firstAtMs = first.isEmpty() ? -1 : first.value("monotonic_ms").toDouble();
        // NETLAB_DEBUG=1 shows our viewer's freezes, in ms from the fault's start.
        if (std::getenv("NETLAB_DEBUG"))
            for (const Resumption& r : resumed)
                std::fprintf(stderr, "[ours] freeze of %.0f ms ended at %.0f ms\n", r.gapMs, r.atMs - faultMs);
        if (!summary.isEmpty()) {
            const QJsonObject video = summary.value("video").toObject();
            out->firstPictureMs = summary.value("first_picture_ms").toDouble(-1);
            out->damaged = video.value("damaged_pictures").toDouble(-1);
            // Feedback messages, as the browser counts them (one names every packet then
            // missing); the packets they named are nacks_sent.
            out->nacks = video.value("nack_messages_sent").toDouble(-1);
            out->keyFrameRequests = video.value("key_frame_requests_sent").toDouble(-1);
            out->interruptions = summary.value("interruptions").toDouble(-1);
            // Pictures per whole second from 25 ms before the first picture on; the
            // seconds of the fault are those that lie in it whole.
            const QJsonArray perSecond = summary.value("pictures_per_second").toArray();
            double pictures = 0, counted = 0;
            for (int i = 0; firstAtMs >= 0 && i < perSecond.size(); ++i) {
                const double startMs = firstAtMs - 25 + i * 1000.0;
                if (startMs >= faultMs && startMs + 1000 <= faultEndMs) {
                    pictures += perSecond[i].toDouble();
                    counted += 1;
                }
            }
            if (counted > 0) out->picturesPerSecond = pictures / counted;
        }
        FreezesIn(resumed, static_cast<double>(faultMs), static_cast<double>(faultEndMs), out);
        out->longestGapS = LongestGapS(resumed, firstAtMs, static_cast<double>(faultEndMs));
        if (!returnsMs.empty()) out->recoveryMs = RecoveryAfter(resumed, returnsMs);
    }

    // Chromium on the page, headless, with an empty profile, its console on standard
    // output. Without the session bus: a browser given the test environment's bus waits
    // on it (a key store) and never runs the page.
    std::unique_ptr<qjtest::TestProcess> StartBrowser() {
        static int run = 0;
        const std::string profile = profiles_.path() + "/" + std::to_string(run++);
        const std::string url = "file://" + std::string(QJ_SOURCE_DIR) + "/bench/netlab/browser_viewer.html?host=" +
                                host_->address + "&port=" + port_ + "&name=Browser";
        const std::string command =
            // A group of its own, so that its helper processes end with it.
            std::string("exec setsid env -u DBUS_SESSION_BUS_ADDRESS ") + kBrowser +
            " --headless=new --no-sandbox --disable-gpu --disable-background-networking --disable-component-update"
            " --password-store=basic"
            " --disable-sync --no-first-run --autoplay-policy=no-user-gesture-required --enable-logging=stderr --v=0"
            " --user-data-dir='" + profile + "' '" + url + "' 2>&1";
        auto page = std::make_unique<qjtest::TestProcess>();
        if (std::getenv("NETLAB_DEBUG")) std::fprintf(stderr, "[browser] %s\n", command.c_str());
        if (!page->Start(theirs_->Enter({"/bin/sh", "-c", command}))) return nullptr;
        return page;
    }

    // The browser and every process it started (its own process group) end.
    static void StopBrowser(qjtest::TestProcess* page) {
        ::kill(-page->Pid(), SIGTERM);
        if (page->Wait(10000) == -1) {
            ::kill(-page->Pid(), SIGKILL);
            page->Wait(5000);
        }
    }

    // Console lines "QJBENCH {json}" of the page, read for at most ms.
    static void ReadPage(qjtest::TestProcess* page, std::vector<QJsonObject>* events, int ms) {
        std::string line;
        const int64_t end = NowMs() + ms;
        while (NowMs() < end && page->ReadLine(line, static_cast<int>(std::max<int64_t>(0, end - NowMs())))) {
            const size_t at = line.find("QJBENCH ");
            // NETLAB_DEBUG=1 shows what the browser says besides the page's reports.
            if (std::getenv("NETLAB_DEBUG")) std::fprintf(stderr, "[browser] %s\n", line.c_str());
            if (at == std::string::npos) continue;
            std::string json = line.substr(at + 8);
            // The console line quotes the message: "QJBENCH {...}", source: ...
            const size_t close = json.rfind("\", source:");
            if (close != std::string::npos) json = json.substr(0, close);
            const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
            if (!event.isEmpty()) events->push_back(event);
        }
    }
    static bool Has(const std::vector<QJsonObject>& events, const char* name) {
        for (const QJsonObject& e : events)
            if (e.value("event").toString() == name) return true;
        return false;
    }

    LanLab lab_;
    Node* host_ = nullptr;
    Node* ours_ = nullptr;
    Node* theirs_ = nullptr;
    Node* other_ = nullptr;
    std::string statsPath_;
    qjtest::TempDir pipes_, profiles_;
    std::unique_ptr<e2e::ScreenContent> content_;
    std::unique_ptr<e2e::ProbeProcess> hostProbe_;
    std::string port_;
};

std::string Cell(double value, const char* format) {
    if (value < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void PrintRow(const std::string& name, const char* who, const std::vector<Figures>& runs) {
    auto median = [&](double Figures::*field) {
        std::vector<double> values;
        for (const Figures& f : runs) values.push_back(f.*field);
        return hostbench::Median(values);
    };
    std::printf("%-18s %-9s %7s %7s %8s %7s %7s %8s %8s %6s %6s %5s %6s %8s\n", name.c_str(), who,
                Cell(median(&Figures::picturesPerSecond), "%.1f").c_str(), Cell(median(&Figures::freezes), "%.0f").c_str(),
                Cell(median(&Figures::freezeSeconds), "%.2f").c_str(), Cell(median(&Figures::longestGapS), "%.2f").c_str(),
                Cell(median(&Figures::damaged), "%.0f").c_str(), Cell(median(&Figures::firstPictureMs), "%.0f").c_str(),
                Cell(median(&Figures::recoveryMs), "%.0f").c_str(), Cell(median(&Figures::nacks), "%.0f").c_str(),
                Cell(median(&Figures::keyFrameRequests), "%.0f").c_str(), Cell(median(&Figures::interruptions), "%.0f").c_str(),
                Cell(median(&Figures::hostKeyFramesPerMinute), "%.1f").c_str(),
                Cell(median(&Figures::wholeBackMs), "%.0f").c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool clean = false, loss = false, bursts = false, outages = false, narrow = false, dip = false, browser = true;
    int runs = 3, seconds = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "clean") == 0) clean = true;
        else if (std::strcmp(argv[i], "narrow") == 0) narrow = true;
        else if (std::strcmp(argv[i], "loss") == 0) loss = true;
        else if (std::strcmp(argv[i], "bursts") == 0) bursts = true;
        else if (std::strcmp(argv[i], "outages") == 0) outages = true;
        else if (std::strcmp(argv[i], "dip") == 0) dip = true;
        else if (std::strcmp(argv[i], "--no-browser") == 0) browser = false;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: netlab_bench [clean|loss|bursts|outages|narrow|dip]... [--runs N] [--seconds S] "
                                 "[--no-browser]\n");
            return 1;
        }
    }
    if (!clean && !loss && !bursts && !outages && !narrow && !dip) clean = loss = bursts = outages = narrow = dip = true;
    std::vector<Case> cases;
    if (clean) cases.push_back({Case::kClean, 0});
    if (loss)
        for (int percent : {1, 3, 5, 10}) cases.push_back({Case::kLoss, percent});
    if (bursts) cases.push_back({Case::kBursts, 300});
    if (outages)
        for (int s : {2, 5, 12, 30}) cases.push_back({Case::kOutage, s});
    if (narrow)
        for (int kbit : {500, 1000}) cases.push_back({Case::kRate, kbit});
    if (dip) cases.push_back({Case::kDip, 30});

    NetLab lab;
    std::string error;
    if (!lab.Start(browser, &error)) {
        std::fprintf(stderr, "netlab_bench: %s\n", error.c_str());
        return 2;
    }
    std::printf("netlab_bench: %d run(s) per case, %d s of loss or bursts, load %s; medians of the runs\n", runs, seconds,
                hostbench::LoadAverage().c_str());
    std::printf("damaged: pictures the decoder patched up (ours: held back, never shown; the browser shows none by design)\n");
    std::printf("longest: s, the longest gap between pictures after the first one\n");
    std::printf("first: ms from the join's start to the first decoded picture\n");
    std::printf("recovery: ms from the link's return to the next picture\n");
    std::printf("nacks: retransmission-request messages sent (each names every packet then missing)\n");
    std::printf("cut: times the pupil was told its connection was cut\n");
    std::printf("other: a third pupil (ours) on a clean link; kf/min: the key frames the host made a minute\n");
    std::printf("whole ms: after a dip, ms from the link's return to the whole stream's full-size pictures (%d: none)\n\n",
                kRecoveryLimitMs);
    std::printf("%-18s %-9s %7s %7s %8s %7s %7s %8s %8s %6s %6s %5s %6s %8s\n", "case", "viewer", "pict/s", "freezes",
                "freeze s", "longest", "damaged", "first ms", "recov ms", "nacks", "kf req", "cut", "kf/min", "whole ms");
    for (const Case& c : cases) {
        std::vector<Figures> ours, theirs, other;
        for (int run = 0; run < runs; ++run) {
            const NetLab::RunFigures figures = lab.Run(c, seconds, browser);
            ours.push_back(figures.ours);
            theirs.push_back(figures.theirs);
            other.push_back(figures.other);
        }
        PrintRow(c.Name(), "ours", ours);
        if (browser) PrintRow("", "chromium", theirs);
        PrintRow("", "other", other);
    }
    return 0;
}

// join_bench: how fast viewers that join a running share see its picture, and what
// their joining costs everyone else. The real programs on loopback (qj-host-probe
// sharing the whole 1080p test display at 2 Mbit/s, relaycast_win, qj-viewer-probe),
// for still and busy content and 1, 5 and 30 viewers that join within 3 s. Printed per
// case:
//   - first picture (from the start of each join) median and max;
//   - where a join's time goes: the median of each step of the viewers' time lines;
//   - each viewer's pictures per second after its first one (lowest and median);
//   - the host's video bit rate over every 1 s window while they join and play
//     (highest, against the configured rate).
// Viewers prepare their WebRTC stack before they join, as a running application has;
// with --cold they join right after starting, paying for it within the join. Every
// viewer comes from 127.0.0.1, as a class behind one router does, and the host keeps its
// default bounds for one address (only its number of places is raised to fit them);
// with --at-once they all start together, a class arriving after the bell.
// Run under scripts/with-test-env. Arguments: [still|busy] [viewer counts...]
// [--runs N] (each case N times, figures of every run printed) [--cold] [--at-once].
// A count of 0 measures the host's bit rate with nobody joining.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "ProbeProcess.h"
#include "ScreenContent.h"

using e2e::ProbeProcess;

namespace {

constexpr int kBitrate = 2000000;
constexpr double kJoinWindowSeconds = 3;
// Everybody plays on this long after the last one joined.
constexpr double kSteadySeconds = 6;
// A whole class starting together needs longer for its last picture.
constexpr double kAtOnceSeconds = 20;
// Time lines are printed in this order.
const char* const kSteps[] = {"socket_connected", "play_address", "offer_created", "gathering_complete",
                              "offer_sent",       "answer_received", "remote_description_set", "ice_connected",
                              "dtls_connected",   "first_packet",    "first_key_frame",        "first_picture",
                              "admitted"};

std::string Program(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1) + 0.5)];
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

double LoadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

// The relay's counts of the publisher's video, one line per 100 ms: ms since the
// relay started, bytes so far, key frames so far.
struct RelaySample {
    long ms;
    double bytes;
    long keyFrames;
};

std::vector<RelaySample> ReadRelayStats(const std::string& path) {
    std::ifstream in(path);
    std::vector<RelaySample> samples;
    RelaySample sample;
    while (in >> sample.ms >> sample.bytes >> sample.keyFrames) samples.push_back(sample);
    return samples;
}

// The highest bit rate over any 1 s window that ends within [fromMs, toMs].
double HighestOneSecondRate(const std::vector<RelaySample>& samples, long fromMs, long toMs) {
    double highest = 0;
    size_t begin = 0;
    for (size_t end = 0; end < samples.size(); ++end) {
        if (samples[end].ms < fromMs || samples[end].ms > toMs) continue;
        while (begin < end && samples[end].ms - samples[begin + 1].ms >= 1000) ++begin;
        const long span = samples[end].ms - samples[begin].ms;
        if (span < 900) continue;
        highest = std::max(highest, (samples[end].bytes - samples[begin].bytes) * 8 * 1000.0 / span);
    }
    return highest;
}

// The newest sample (an empty one when there is none).
RelaySample LastRelaySample(const std::string& path) {
    std::vector<RelaySample> samples = ReadRelayStats(path);
    return samples.empty() ? RelaySample{-1, 0, 0} : samples.back();
}

struct CaseResult {
    int viewers = 0;
    int withPicture = 0;
    std::vector<double> firstPicture;
    std::vector<double> picturesPerSecond;
    std::vector<double> cpuToFirstPicture;  // ms of the viewer process's CPU
    std::vector<double> cpuWhilePlaying;    // % of a core after the first picture
    std::map<std::string, std::vector<double>> steps;
    double highestRate = -1;
    long keyFrames = 0;  // that arrived while they joined and played
};

bool RunCase(e2e::ScreenContent::Motion motion, int viewerCount, bool cold, bool atOnce, CaseResult* result) {
    QTemporaryDir work;
    const std::string statsPath = work.path().toStdString() + "/relay-stats";
    e2e::ScreenContent content(0, 0, 1920, 1080, motion);
    if (!content.Start()) {
        std::fprintf(stderr, "join_bench: cannot draw on the display\n");
        return false;
    }
    ProbeProcess host;
    host.Start({Program("qj-host-probe"), "--name", "join-bench", "--source", "desktop", "--bitrate",
                std::to_string(kBitrate), "--max-viewers", std::to_string(viewerCount + 1)},
               {"QJ_RELAY_STATS_FILE=" + statsPath});
    std::string port;
    if (!host.WaitLinePrefix("port=", &port, 30000)) {
        std::fprintf(stderr, "join_bench: the host did not start\n");
        return false;
    }
    // A share that has run for a while: viewers join a group of pictures under way.
    Sleep(2.5);
    const RelaySample joinStart = LastRelaySample(statsPath);

    std::vector<std::unique_ptr<ProbeProcess>> viewers;
    const double spacing = viewerCount > 1 && !atOnce ? kJoinWindowSeconds / viewerCount : 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < viewerCount; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(i * spacing)));
        const double seconds = atOnce ? kAtOnceSeconds : kJoinWindowSeconds + kSteadySeconds - i * spacing;
        viewers.push_back(std::make_unique<ProbeProcess>());
        std::vector<std::string> argv = {Program("qj-viewer-probe"), "--host", "127.0.0.1", "--port", port, "--name",
                                         "viewer" + std::to_string(i), "--seconds", std::to_string(seconds)};
        if (cold) argv.push_back("--cold");
        viewers.back()->Start(argv);
    }
    result->viewers = viewerCount;
    // No viewer: the host's own rate over the same time, the baseline of the rate figure.
    if (viewerCount == 0) Sleep(kJoinWindowSeconds + kSteadySeconds);
    for (auto& viewer : viewers) {
        const QJsonObject summary = viewer->WaitEvent("summary", 60000);
        const double first = summary.value("first_picture_ms").toDouble(-1);
        if (first < 0) {
            std::printf("  a viewer without a picture: %s\n",
                        QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
            continue;
        }
        ++result->withPicture;
        result->firstPicture.push_back(first);
        const double cpuFirst = summary.value("cpu_ms_to_first_picture").toDouble(-1);
        if (cpuFirst >= 0) result->cpuToFirstPicture.push_back(cpuFirst);
        const double playedMs = summary.value("pictures_per_second").toArray().size() * 1000.0;
        if (cpuFirst >= 0 && playedMs > 0)
            result->cpuWhilePlaying.push_back(100.0 * (summary.value("cpu_ms").toDouble() - cpuFirst) / playedMs);
        const QJsonObject timeline = summary.value("timeline").toObject();
        for (auto it = timeline.begin(); it != timeline.end(); ++it)
            result->steps[it.key().toStdString()].push_back(it.value().toDouble());
        // The first second holds the catch-up to the live picture: the steady rate is
        // what follows it.
        const QJsonArray perSecond = summary.value("pictures_per_second").toArray();
        if (perSecond.size() >= 3) {
            double sum = 0;
            for (int s = 1; s < perSecond.size(); ++s) sum += perSecond[s].toDouble();
            result->picturesPerSecond.push_back(sum / (perSecond.size() - 1));
        }
    }
    const RelaySample joinEnd = LastRelaySample(statsPath);
    result->highestRate = HighestOneSecondRate(ReadRelayStats(statsPath), joinStart.ms, joinEnd.ms);
    result->keyFrames = joinEnd.keyFrames - joinStart.keyFrames;
    host.CloseInput();
    host.Wait(20000);
    return true;
}

void Print(const char* content, const CaseResult& r, bool cold, bool atOnce, double load) {
    if (atOnce)
        std::printf("%s content, %d viewer(s) from one address joining at once%s (load %.1f):\n", content, r.viewers,
                    cold ? ", cold" : "", load);
    else
        std::printf("%s content, %d viewer(s) joining within %.0f s%s (load %.1f):\n", content, r.viewers,
                    r.viewers > 1 ? kJoinWindowSeconds : 0.0, cold ? ", cold" : "", load);
    std::printf("  viewers with a picture: %d of %d\n", r.withPicture, r.viewers);
    std::printf("  first picture: median %.0f ms, max %.0f ms (goal <= 1000 ms each%s)\n",
                Percentile(r.firstPicture, 0.5), Percentile(r.firstPicture, 1.0),
                r.viewers == 1 ? ", <= 600 ms for one viewer" : "");
    std::printf("  time line (median ms since the join began):");
    for (const char* step : kSteps) {
        auto it = r.steps.find(step);
        if (it != r.steps.end()) std::printf(" %s %.0f", step, Percentile(it->second, 0.5));
    }
    std::printf("\n");
    std::printf("  pictures per second after the first second: lowest %.1f, median %.1f (goal >= 19.5 each)\n",
                Percentile(r.picturesPerSecond, 0.0), Percentile(r.picturesPerSecond, 0.5));
    // CPU figures depend little on how loaded the machine is.
    std::printf("  viewer CPU: %.0f ms to the first picture (median), %.1f %% of a core while playing (median)\n",
                Percentile(r.cpuToFirstPicture, 0.5), Percentile(r.cpuWhilePlaying, 0.5));
    std::printf("  host video over any 1 s window: highest %.0f kbit/s = %.2fx the configured %d kbit/s "
                "(goal <= 1.5x); %ld key frames in %.0f s\n",
                r.highestRate / 1000, r.highestRate / kBitrate, kBitrate / 1000, r.keyFrames,
                kJoinWindowSeconds + kSteadySeconds);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!getenv("DISPLAY")) {
        std::fprintf(stderr, "join_bench: needs the test display (scripts/with-test-env)\n");
        return 1;
    }
    for (const char* program : {"qj-host-probe", "qj-viewer-probe", "relaycast_win"})
        if (!QFileInfo(QString::fromStdString(Program(program))).isExecutable()) {
            std::fprintf(stderr, "join_bench: %s is not built\n", program);
            return 1;
        }
    std::vector<std::pair<const char*, e2e::ScreenContent::Motion>> contents;
    std::vector<int> counts;
    int runs = 1;
    bool cold = false;
    bool atOnce = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "still") == 0)
            contents.emplace_back("still", e2e::ScreenContent::Motion::kStill);
        else if (std::strcmp(argv[i], "busy") == 0)
            contents.emplace_back("busy", e2e::ScreenContent::Motion::kBusy);
        else if (std::strcmp(argv[i], "--cold") == 0)
            cold = true;
        else if (std::strcmp(argv[i], "--at-once") == 0)
            atOnce = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::atoi(argv[i]) > 0 || std::strcmp(argv[i], "0") == 0)
            counts.push_back(std::atoi(argv[i]));
        else {
            std::fprintf(stderr, "usage: join_bench [still|busy]... [viewer counts]... [--runs N] [--cold] [--at-once]\n");
            return 1;
        }
    }
    if (contents.empty())
        contents = {{"still", e2e::ScreenContent::Motion::kStill}, {"busy", e2e::ScreenContent::Motion::kBusy}};
    if (counts.empty()) counts = {1, 5, 30};
    bool ok = true;
    for (const auto& content : contents)
        for (int count : counts)
            for (int run = 0; run < runs; ++run) {
                const double load = LoadAverage();
                CaseResult result;
                if (!RunCase(content.second, count, cold, atOnce, &result)) {
                    ok = false;
                    continue;
                }
                Print(content.first, result, cold, atOnce, load);
            }
    return ok ? 0 : 1;
}

// Sound against picture at a pupil, on the LAN of network namespaces
// (tests/support/LanLab.h): the host (qj-host-probe sharing its screen and sound, its
// relay) on one PC, our viewer (qj-viewer-probe) on a pupil's. On the host's screen a
// flash and on its sound a beep come together every 2.5 s (tests/netlab_media/
// LipSyncMeter.h), over the upper half of a busy picture; the pupil's viewer plays into
// a null sink of its own, whose monitor tells when it played the beep. Per case, several
// sessions in a row (the pupil leaves and joins again): for each session, how far the
// sound came behind the picture (ms, negative: ahead; median and the worst of its
// flashes), and how long after the host each came.
//
// Run as root under scripts/with-test-env.
// Arguments: [clean|narrow|bursts]... [--sessions N] [--seconds S]
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostBench.h"
#include "LanLab.h"
#include "ProbeProcess.h"
#include "TempDir.h"
#include "TimeUtil.h"
// Xlib last: its macros clash with Qt.
#include "LipSyncMeter.h"
#include "ScreenContent.h"

namespace {

using qjtest::LanDirection;
using qjtest::LanLab;
using Node = LanLab::Node;

constexpr int kX = 100, kY = 100, kWidth = 960, kHeight = 540;
constexpr int kPeriodMs = 2500;
constexpr int kSettleMs = 3000;

struct Case {
    enum Kind { kClean, kRate, kBursts } kind;
    int value;  // kbit/s, burst ms
    std::string Name() const {
        if (kind == kRate) return std::to_string(value) + " kbit/s";
        if (kind == kBursts) return std::to_string(value) + " ms bursts / 5 s";
        return "clean link";
    }
};

void Spend(int64_t ms, e2e::ProbeProcess* viewer) {
    const int64_t end = NowMs() + ms;
    for (int64_t left = ms; left > 0; left = end - NowMs()) viewer->Poll(static_cast<int>(std::min<int64_t>(left, 100)));
}

class LipSyncLab {
public:
    bool Start(std::string* error) {
        if (!(*error = LanLab::Unavailable()).empty()) return false;
        if (!std::getenv("DISPLAY")) return (*error = "no X display to share"), false;
        if (!(*error = lab_.Start()).empty()) return false;
        host_ = lab_.AddNode("host", false, error);
        pupil_ = host_ ? lab_.AddNode("pupil", false, error) : nullptr;
        if (!pupil_) return false;
        if (!pipes_.Create("qj-lipsync")) return (*error = "temp dir"), false;
        sink_ = std::make_unique<qjtest::PupilSink>("qj_lipsync_pupil");
        if (!sink_->Loaded()) return (*error = "no null sink for the pupil (pactl)"), false;
        if (!atHost_.Start("@DEFAULT_MONITOR@") || !atPupil_.Start(sink_->Name() + ".monitor"))
            return (*error = "cannot record (parec)"), false;
        content_ = std::make_unique<e2e::ScreenContent>(kX, kY, kWidth, kHeight, e2e::ScreenContent::Motion::kBusy);
        if (!content_->Start()) return (*error = "cannot draw on the display"), false;
        flashes_ = std::make_unique<qjtest::FlashBeep>(kX, kY, kWidth, kHeight / 2, kPeriodMs);
        if (!flashes_->Start()) return (*error = "cannot flash or beep"), false;
        hostProbe_ = std::make_unique<e2e::ProbeProcess>();
        const std::string source = "rect:" + std::to_string(kX) + "," + std::to_string(kY) + "," +
                                   std::to_string(kWidth) + "," + std::to_string(kHeight);
        if (!StartIn(hostProbe_.get(), *host_,
                     {hostbench::HostProgram("qj-host-probe"), "--name", "Lesson", "--source", source, "--audio", "2"}) ||
            !hostProbe_->WaitLinePrefix("port=", &port_, 30000))
            return (*error = "hosting did not start"), false;
        return true;
    }

    // One session of `seconds` under the case's fault.
    qjtest::LipSyncFigures Session(const Case& c, int seconds) {
        auto viewer = std::make_unique<e2e::ProbeProcess>();
        StartIn(viewer.get(), *pupil_,
                {hostbench::Program("qj-viewer-probe"), "--host", host_->address, "--port", port_, "--name", "Pupil",
                 "--seconds", std::to_string(seconds + kSettleMs / 1000 + 2), "--flashes"},
                {"PULSE_SINK=" + sink_->Name()});
        viewer->WaitEvent("first_picture", 30000);
        Spend(kSettleMs, viewer.get());
        const int64_t fromMs = NowMs();
        if (c.kind == Case::kBursts) {
            for (int64_t end = NowMs() + seconds * 1000ll; NowMs() < end;) {
                lab_.SetOutage(*pupil_, true, LanDirection::ToNode);
                Spend(c.value, viewer.get());
                lab_.SetOutage(*pupil_, false, LanDirection::ToNode);
                Spend(5000 - c.value, viewer.get());
            }
        } else {
            Spend(seconds * 1000ll, viewer.get());
        }
        const int64_t toMs = NowMs() - 2000;
        viewer->WaitEvent("summary", 30000);
        std::vector<int64_t> shown, painted;
        for (const QJsonObject& e : viewer->Events())
            if (e.value("event").toString() == "flash") shown.push_back(static_cast<int64_t>(e.value("monotonic_ms").toDouble()));
        for (int64_t at : flashes_->FlashesMs())
            if (at >= fromMs && at <= toMs) painted.push_back(at);
        return qjtest::MatchLipSync(painted, atHost_.OnsetsMs(), shown, atPupil_.OnsetsMs());
    }

    LanLab& Lab() { return lab_; }
    const Node& Pupil() const { return *pupil_; }

private:
    bool StartIn(e2e::ProbeProcess* probe, const Node& node, std::vector<std::string> argv,
                 std::vector<std::string> env = {}) {
        env.insert(env.end(), {"QJ_LOOPBACK_ONLY=0", "QJ_TEST_ADMIT_ADAPTERS=lan0", "QJ_PIPE_DIR=" + pipes_.path(),
                               "AVAHI_COMPAT_NOWARN=1"});
        return probe->Start(node.EnterWithOwnRun(argv), env);
    }

    LanLab lab_;
    Node* host_ = nullptr;
    Node* pupil_ = nullptr;
    qjtest::TempDir pipes_;
    std::unique_ptr<qjtest::PupilSink> sink_;
    qjtest::SoundOnsets atHost_, atPupil_;
    std::unique_ptr<e2e::ScreenContent> content_;
    std::unique_ptr<qjtest::FlashBeep> flashes_;
    std::unique_ptr<e2e::ProbeProcess> hostProbe_;
    std::string port_;
};

}  // namespace

int main(int argc, char** argv) {
    bool clean = false, narrow = false, bursts = false;
    int sessions = 3, seconds = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "clean") == 0) clean = true;
        else if (std::strcmp(argv[i], "narrow") == 0) narrow = true;
        else if (std::strcmp(argv[i], "bursts") == 0) bursts = true;
        else if (std::strcmp(argv[i], "--sessions") == 0 && i + 1 < argc) sessions = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: lipsync_bench [clean|narrow|bursts]... [--sessions N] [--seconds S]\n");
            return 1;
        }
    }
    if (!clean && !narrow && !bursts) clean = narrow = bursts = true;
    std::vector<Case> cases;
    if (clean) cases.push_back({Case::kClean, 0});
    if (narrow) cases.push_back({Case::kRate, 500});
    if (bursts) cases.push_back({Case::kBursts, 300});

    LipSyncLab lab;
    std::string error;
    if (!lab.Start(&error)) {
        std::fprintf(stderr, "lipsync_bench: %s\n", error.c_str());
        return 2;
    }
    std::printf("lipsync_bench: %d session(s) in a row per case, %d s each, load %s\n", sessions, seconds,
                hostbench::LoadAverage().c_str());
    std::printf("sound behind picture: ms (negative: ahead), median and worst of the flashes; noticed beyond -45 / +125\n\n");
    for (const Case& c : cases) {
        if (c.kind == Case::kRate) lab.Lab().SetRate(lab.Pupil(), c.value);
        for (int session = 0; session < sessions; ++session)
            std::printf("%-18s session %d: %s\n", c.Name().c_str(), session + 1, lab.Session(c, seconds).Text().c_str());
        if (c.kind == Case::kRate) lab.Lab().SetRate(lab.Pupil(), 0);
        std::fflush(stdout);
    }
    return 0;
}

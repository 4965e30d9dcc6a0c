// How long a change of the shared source takes to reach a viewer: from the call that
// switches (what the teacher's click ends in) to the first key frame of the new source
// at a play connection through a loopback relay, on an idle machine and with 8 busy
// loops. Alternates between an area and the whole first monitor of a display whose
// content keeps moving. Figures: the switching call itself, the host's first picture of
// the new source, and its key frame at the viewer. Needs the test display: run under
// scripts/with-test-env.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BusyLoops.h"
#include "QJRtcApi.h"
#include "RTCStream.h"
#include "RtcTestPeers.h"
#include "corelink.h"
// Last: it brings Xlib, whose macros would clash with the headers above.
#include "PushFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The viewer's side: counts the key frames that begin in the RTP payloads it gets.
struct Viewer : qjtest::SwapContext {
    std::atomic<long> keyFrames{0};
};

int OnViewerVideo(void* data, int len, void* user) {
    auto* viewer = static_cast<Viewer*>(static_cast<qjtest::SwapContext*>(user));
    const auto* p = static_cast<const uint8_t*>(data);
    if (len < 2) return 0;
    const int type = p[0] & 0x1f;
    bool idrStart = type == 5;
    if (type == 28) idrStart = (p[1] & 0x80) && (p[1] & 0x1f) == 5;  // the first fragment of an IDR slice
    if (type == 24) {                                                // several units in one packet
        for (int at = 1; at + 2 < len;) {
            const int size = (p[at] << 8) | p[at + 1];
            if (at + 2 < len && (p[at + 2] & 0x1f) == 5) idrStart = true;
            at += 2 + size;
        }
    }
    if (idrStart) viewer->keyFrames.fetch_add(1);
    return 0;
}

int OnViewerAudio(void*, int, void*) { return 0; }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_SourceSwitchToViewer(benchmark::State& state) {
    pushbench::MovingContent content;
    if (!content.Ok()) {
        state.SkipWithError("no display: run under scripts/with-test-env");
        return;
    }
    qjtest::BusyLoops busy(static_cast<int>(state.range(0)));
    qjtest::LoopbackRelay relay;
    relay.Start();
    pushbench::StreamOwner host;
    RTCStream stream(4000, false, &host);
    ShareSource screen;
    screen.id = 0;
    screen.captureCursor = false;
    ShareSource area = screen;
    area.id = -1;
    area.x = 64;
    area.y = 48;
    area.width = 800;
    area.height = 600;
    const std::string failed = pushbench::ConnectPush(stream, host, relay, screen);
    if (!failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    Viewer viewer;
    viewer.relay = &relay;
    viewer.play = true;
    const int playId = QJRtcInitPlayer2(&qjtest::RelaySwap, &OnViewerVideo, &OnViewerAudio,
                                        static_cast<qjtest::SwapContext*>(&viewer));
    const auto joinedBy = Clock::now() + std::chrono::seconds(20);
    while (viewer.keyFrames.load() == 0 && Clock::now() < joinedBy) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (viewer.keyFrames.load() == 0) {
        QJRtcUninit(playId);
        state.SkipWithError("the viewer got no picture");
        return;
    }

    std::vector<double> call, hostPicture, atViewer;
    bool toArea = true;
    for (auto _ : state) {
        const ShareSource& next = toArea ? area : screen;
        const int width = toArea ? 800 : content.width() & ~7;
        const int height = toArea ? 600 : content.height() & ~1;
        toArea = !toArea;
        const long keyFramesBefore = viewer.keyFrames.load();
        const auto clicked = Clock::now();
        stream.SetVideoSource(next);
        const auto returned = Clock::now();
        {
            std::unique_lock<std::mutex> guard(host.lock);
            host.changed.wait_for(guard, std::chrono::seconds(30),
                                  [&] { return host.width == width && host.height == height; });
        }
        const auto hostHad = Clock::now();
        const auto giveUp = hostHad + std::chrono::seconds(30);
        while (viewer.keyFrames.load() == keyFramesBefore && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto viewerHad = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(viewerHad - clicked).count());
        call.push_back(Ms(returned - clicked));
        hostPicture.push_back(Ms(hostHad - clicked));
        atViewer.push_back(Ms(viewerHad - clicked));
        // The new source settles before the next switch.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    QJRtcUninit(playId);
    auto worst = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0.0 : sum / v.size();
    };
    state.counters["busy_loops"] = static_cast<double>(busy.count());
    state.counters["switch_call_ms"] = mean(call);
    state.counters["host_picture_ms"] = mean(hostPicture);
    state.counters["viewer_key_frame_ms"] = mean(atViewer);
    state.counters["viewer_key_frame_worst_ms"] = worst(atViewer);
}
BENCHMARK(BM_SourceSwitchToViewer)
    ->Arg(0)
    ->Arg(8)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bg::InitBridge(0, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

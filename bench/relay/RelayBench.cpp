// relay_bench: figures of relaycast_win on loopback, printed (run it under
// scripts/with-test-env with QJ_LOOPBACK_ONLY=1):
//   - time from a viewer's offer to its first decoded picture when it joins 10 s into
//     a stream whose key frames come every 4 s and whose publisher answers key-frame
//     requests, as the host does (goal: 1 s at most);
//   - the relay's CPU per viewer at 2 Mbit/s for 1, 5 and 20 viewers (goal: 1 % of a
//     core each at most);
//   - the delay from encoding a picture to decoding it behind the relay.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "InProcessViewer.h"
#include "PeerConnectionFactory.h"
#include "RelayUnderTest.h"
#include "TestPublisher.h"

using namespace relaytest;

namespace {

using Clock = std::chrono::steady_clock;

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[index];
}

// Joins one viewer; returns it connected (or null).
std::unique_ptr<InProcessViewer> Join(RelayUnderTest& relay, qjwebrtc::PeerConnectionFactory* factory, uint32_t id,
                                      double* offerToPictureMs) {
    auto viewer = std::make_unique<InProcessViewer>(factory);
    std::string offer, answer;
    if (!viewer->Offer() || !viewer->WaitOffer(&offer, 10000)) return nullptr;
    auto offered = Clock::now();
    if (!relay.Channel().Exchange(id, offer, &answer, 10000) || answer.empty()) return nullptr;
    viewer->Answer(answer);
    if (offerToPictureMs) {
        if (!viewer->WaitMatched(1, 15000)) return nullptr;
        auto first = viewer->Arrivals().front().second;
        *offerToPictureMs =
            (first - std::chrono::duration_cast<std::chrono::nanoseconds>(offered.time_since_epoch()).count()) / 1e6;
    } else if (!viewer->WaitState(2, 10000)) {
        return nullptr;
    }
    return viewer;
}

bool LateJoin() {
    RelayUnderTest relay;
    if (!relay.Start()) return false;
    TestPublisher publisher(&relay.Channel());
    TestPublisher::Options options;
    options.width = 1280;
    options.height = 720;
    options.keyInterval = 80;
    options.bitrateKbps = 2000;
    options.noise = 20;
    // As the host's push stream does.
    options.answerKeyFrameRequests = true;
    if (!publisher.Start(options)) return false;
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory(qjwebrtc::PeerConnectionFactory::Create(nullptr));
    Sleep(10);
    std::vector<double> times;
    for (uint32_t i = 0; i < 5; ++i) {
        double ms = -1;
        auto viewer = Join(relay, factory.get(), 100 + i, &ms);
        if (!viewer) return false;
        times.push_back(ms);
        printf("  join at %u pictures into the stream: offer -> first picture %.0f ms\n", publisher.PicturesSent(),
               ms);
        Sleep(0.7);
    }
    printf("late join (key frame every 4 s, joined 10 s in): offer -> first decoded picture median %.0f ms, "
           "max %.0f ms (goal <= 1000 ms)\n",
           Percentile(times, 0.5), Percentile(times, 1.0));
    return true;
}

bool CpuAndDelay() {
    RelayUnderTest relay;
    if (!relay.Start()) return false;
    TestPublisher publisher(&relay.Channel());
    TestPublisher::Options options;
    options.width = 1280;
    options.height = 720;
    options.bitrateKbps = 2000;
    options.noise = 20;
    if (!publisher.Start(options)) return false;
    std::unique_ptr<qjwebrtc::PeerConnectionFactory> factory(qjwebrtc::PeerConnectionFactory::Create(nullptr));
    // The push stream alone costs a few per cent of a core and wanders by about one
    // between windows: each figure is the median of three windows, so that one
    // viewer's share is not lost in that noise.
    const double window = 8;
    const int windows = 3;

    auto measure = [&](double* cpuShare, double* kbps) {
        std::vector<double> shares;
        uint64_t bytes0 = publisher.VideoBytes();
        auto start = Clock::now();
        for (int i = 0; i < windows; ++i) {
            double cpu0 = relay.CpuSeconds();
            auto t0 = Clock::now();
            Sleep(window);
            double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
            shares.push_back((relay.CpuSeconds() - cpu0) / elapsed * 100);
        }
        *cpuShare = Percentile(shares, 0.5);
        *kbps = (publisher.VideoBytes() - bytes0) * 8 / std::chrono::duration<double>(Clock::now() - start).count() / 1000;
    };

    Sleep(2);
    double baseline = 0, kbps = 0;
    measure(&baseline, &kbps);
    printf("relay CPU with the push stream and no viewer: %.1f %% of a core (video %.0f kbit/s)\n", baseline, kbps);

    std::vector<std::unique_ptr<InProcessViewer>> viewers;
    uint32_t nextId = 1;
    for (size_t count : {1, 5, 20}) {
        while (viewers.size() < count) {
            auto viewer = Join(relay, factory.get(), nextId++, nullptr);
            if (!viewer) return false;
            viewers.push_back(std::move(viewer));
        }
        Sleep(2);
        double share = 0;
        measure(&share, &kbps);
        printf("relay CPU with %2zu viewer(s) at %.0f kbit/s: %.1f %% of a core, %.2f %% per viewer above the "
               "push alone (goal <= 1 %%)\n",
               count, kbps, share, (share - baseline) / static_cast<double>(count));

        // Encode-to-decode delay of the pictures each viewer decoded in the window.
        std::vector<double> delays;
        for (auto& viewer : viewers) {
            auto arrivals = viewer->Arrivals();
            size_t from = arrivals.size() > 150 ? arrivals.size() - 150 : 0;
            for (size_t i = from; i < arrivals.size(); ++i) {
                int64_t sent = publisher.SentAtNs(arrivals[i].first);
                if (sent > 0) delays.push_back((arrivals[i].second - sent) / 1e6);
            }
        }
        printf("  encode -> decode delay through the relay with %zu viewer(s): p50 %.1f ms, p90 %.1f ms, max %.1f "
               "ms (%zu pictures)\n",
               count, Percentile(delays, 0.5), Percentile(delays, 0.9), Percentile(delays, 1.0), delays.size());
    }
    return true;
}

}  // namespace

int main() {
    if (!getenv("QJ_LOOPBACK_ONLY")) setenv("QJ_LOOPBACK_ONLY", "1", 1);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bool ok = LateJoin();
    if (!ok) fprintf(stderr, "relay_bench: the late-join run failed\n");
    if (!CpuAndDelay()) {
        fprintf(stderr, "relay_bench: the CPU and delay run failed\n");
        ok = false;
    }
    return ok ? 0 : 1;
}

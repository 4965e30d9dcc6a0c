// Plays a sine (48 kHz stereo, half scale) into the default PulseAudio sink from its own
// thread until destroyed. A test that includes this links libpulse-simple.
#pragma once

#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

namespace qjtest {

class TonePlayer {
public:
    // server: a PulseAudio server address ("unix:/path/native"); empty for the default one.
    explicit TonePlayer(double frequency = 1000.0, const std::string& server = std::string())
        : server_(server), thread_([this, frequency] { Play(frequency); }) {}
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;
    ~TonePlayer() {
        stop_ = true;
        thread_.join();
    }

private:
    void Play(double frequency) {
        constexpr double kPi = 3.14159265358979323846;
        pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        int error = 0;
        pa_simple* stream = pa_simple_new(server_.empty() ? nullptr : server_.c_str(), "media-test", PA_STREAM_PLAYBACK, nullptr, "tone", &sampleSpec, nullptr,
                                          nullptr, &error);
        if (!stream) return;
        std::vector<float> chunk(480 * 2);
        long phase = 0;
        while (!stop_) {
            for (int i = 0; i < 480; ++i, ++phase) {
                const float s = static_cast<float>(0.5 * std::sin(2 * kPi * frequency * phase / 48000.0));
                chunk[2 * i] = s;
                chunk[2 * i + 1] = s;
            }
            if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
        }
        pa_simple_flush(stream, &error);
        pa_simple_free(stream);
    }

    const std::string server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace qjtest

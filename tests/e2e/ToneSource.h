// Plays a steady 440 Hz tone on the default PulseAudio output (the test's null sink)
// from a thread of its own until destroyed.
#pragma once

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace e2e {

class ToneSource {
public:
    ToneSource() = default;
    ~ToneSource() { Stop(); }
    ToneSource(const ToneSource&) = delete;
    ToneSource& operator=(const ToneSource&) = delete;

    // Opens a blocking playback stream of mono 16-bit samples at 48 kHz on the default server and
    // device, then starts a thread that writes 20 ms blocks until running_ clears or a write
    // fails. If the stream cannot open, it returns false and no thread runs.
    bool Start() {
        const pa_sample_spec spec = {PA_SAMPLE_S16LE, 48000, 1};
        int error = 0;
        stream_ = pa_simple_new(nullptr, "qj e2e tone", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr, nullptr,
                                &error);
        if (!stream_) return false;
        running_ = true;
        thread_ = std::thread([this] {
            std::vector<int16_t> block(960);  // 20 ms
            uint64_t sample = 0;
            while (running_) {
                for (int16_t& s : block)
                    s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(sample++) / 48000));
                int error = 0;
                if (pa_simple_write(stream_, block.data(), block.size() * sizeof(int16_t), &error) < 0) break;
            }
        });
        return true;
    }

    // Joins the thread before freeing the stream, because the thread writes to it. The flag is
    // read once per block, so Stop can wait out one 20 ms write. A second call does nothing.
    void Stop() {
        if (thread_.joinable()) {
            running_ = false;
            thread_.join();
        }
        if (stream_) {
            pa_simple_free(stream_);
            stream_ = nullptr;
        }
    }

private:
    pa_simple* stream_ = nullptr;
    // Atomic because Stop writes it on the caller's thread while the writer thread reads it.
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace e2e

// A source fed by the test itself on a clock the test sets, and a receiver that keeps
// every block the mixer delivers.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "AudioMixer.h"
#include "AudioSource.h"
#include "AudioTime.h"

namespace audiotest {

inline uint64_t g_now = 1000ULL * 1000000000ULL;  // 1000 s on the test's clock
inline uint64_t TestClock() { return g_now; }

constexpr uint64_t kMs = 1000000ULL;
constexpr uint64_t kT0 = 1000ULL * 1000000000ULL;

inline uint64_t WindowStart(int index) { return kT0 + FramesToNs(1024ULL * index); }

class TestSource : public AudioSource {
public:
    TestSource() { SetClock(TestClock); }
    void SetDevice(const std::string&) override {}
    bool IsActive() override { return true; }
    // frames of interleaved stereo float, every sample the given value.
    void Push(uint64_t ts, int frames, float value, int format = 3) {
        std::vector<float> samples(static_cast<size_t>(frames) * 2, value);
        PushAudio(ts, reinterpret_cast<const uint8_t*>(samples.data()), frames, 48000, 3, format);
    }
};

struct Block {
    std::vector<float> left, right;
    uint64_t timestamp;
};

class Collector : public AudioOutputCallback {
public:
    void OnAudio(const AudioBlock& block) override {
        std::lock_guard<std::mutex> guard(lock);
        blocks.push_back({std::vector<float>(block.planes[0], block.planes[0] + block.frames),
                          std::vector<float>(block.planes[1], block.planes[1] + block.frames), block.timestamp});
    }
    std::vector<Block> Take() {
        std::lock_guard<std::mutex> guard(lock);
        return blocks;
    }
    std::mutex lock;
    std::vector<Block> blocks;
};

// One tick of the mixer on window index.
inline void Tick(AudioMixer& mixer, int index) { mixer.MixTick(WindowStart(index), WindowStart(index + 1)); }

}  // namespace audiotest

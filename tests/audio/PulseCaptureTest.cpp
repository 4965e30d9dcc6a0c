// The capture source against the test environment's PulseAudio server (null sink
// "qj_null" as the default sink): system sound, a microphone that comes and goes, and
// stopping while waiting for a device.
#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioMixer.h"
#include "AudioTime.h"
#include "TonePlayer.h"
#include "ToneShare.h"
#include "WaitUntil.h"
#include "WASAPIAudioSource.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_logLock;
std::vector<std::string> g_log;

void CollectLog(const char* line) {
    std::fputs(line, stderr);
    std::lock_guard<std::mutex> guard(g_logLock);
    g_log.emplace_back(line);
}

int CountLog(const std::string& needle) {
    std::lock_guard<std::mutex> guard(g_logLock);
    int count = 0;
    for (const auto& line : g_log) count += line.find(needle) != std::string::npos;
    return count;
}

std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe)) output += buffer;
    pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

bool ServerAvailable() {
    int error = 0;
    pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_simple* probe = pa_simple_new(nullptr, "probe", PA_STREAM_PLAYBACK, nullptr, "probe", &sampleSpec, nullptr, nullptr,
                                     &error);
    if (!probe) return false;
    pa_simple_free(probe);
    return true;
}

// Keeps the mixer's blocks with the time they arrived.
class BlockLog : public AudioOutputCallback {
public:
    void OnAudio(const AudioBlock& block) override {
        std::lock_guard<std::mutex> guard(lock_);
        left_.insert(left_.end(), block.planes[0], block.planes[0] + block.frames);
    }
    // Samples gathered since the last call.
    std::vector<float> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<float> out;
        out.swap(left_);
        return out;
    }

private:
    std::mutex lock_;
    std::vector<float> left_;
};

double Rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

class PulseCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ServerAvailable()) GTEST_SKIP() << "no PulseAudio server: run under scripts/with-test-env";
        {
            std::lock_guard<std::mutex> guard(g_logLock);
            g_log.clear();
        }
        WASAPIAudioSource::SetLogFunction(CollectLog);
    }
    void TearDown() override {
        UnloadMicrophone();
        WASAPIAudioSource::SetLogFunction(nullptr);
    }

    // A real capture device that is not a monitor: a virtual source over a sink of its own.
    void LoadMicrophone() {
        micSinkModule_ = RunCommand("pactl load-module module-null-sink sink_name=qj_test_mic_sink");
        micModule_ = RunCommand(
            "pactl load-module module-remap-source master=qj_test_mic_sink.monitor source_name=qj_test_mic "
            "source_properties=device.description=qj_test_mic");
        RunCommand("pactl set-default-source qj_test_mic");
    }
    void UnloadMicrophoneSource() {
        if (!micModule_.empty()) RunCommand("pactl unload-module " + micModule_);
        micModule_.clear();
    }
    void UnloadMicrophone() {
        UnloadMicrophoneSource();
        if (!micSinkModule_.empty()) RunCommand("pactl unload-module " + micSinkModule_);
        micSinkModule_.clear();
    }

    std::string micModule_;
    std::string micSinkModule_;
};

// What plays on the default output is captured as system sound: silence while nothing
// plays, the tone's frequency soon after it starts.
TEST_F(PulseCaptureTest, SystemSoundCapturesWhatPlays) {
    BlockLog blocks;
    AudioMixer mixer(&blocks);
    WASAPIAudioSource source("default", false);
    mixer.AddSource(&source);
    ASSERT_TRUE(source.IsActive()) << "the default sink's monitor must open at once";
    EXPECT_EQ(1, CountLog("initialized"));

    // Let the capture settle (a second of sound delivered), then half a second more
    // while nothing plays is silence.
    std::vector<float> quiet;
    const auto gather = [&](size_t samples) {
        return qjtest::WaitUntil(
            [&] {
                std::vector<float> more = blocks.Take();
                quiet.insert(quiet.end(), more.begin(), more.end());
                return quiet.size() >= samples;
            },
            10000, 50);
    };
    ASSERT_TRUE(gather(48000)) << "the mixer delivers blocks while capturing";
    quiet.clear();
    ASSERT_TRUE(gather(24000)) << "the mixer delivers blocks while capturing";
    EXPECT_LT(Rms(quiet), 1e-3);

    auto start = Clock::now();
    qjtest::TonePlayer player(1000.0);
    std::vector<float> gathered;
    const bool heard = qjtest::WaitUntil(
        [&] {
            std::vector<float> more = blocks.Take();
            gathered.insert(gathered.end(), more.begin(), more.end());
            if (gathered.size() > 9600) gathered.erase(gathered.begin(), gathered.end() - 9600);
            return gathered.size() >= 4800 && Rms(gathered) > 0.1 && qjtest::ToneShare(gathered, 1000.0) > 0.5;
        },
        4000, 100);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("tone heard after %.2f s\n", seconds);
    EXPECT_TRUE(heard) << "the tone must be captured";
    EXPECT_LT(seconds, 2.5) << "the tone must be captured within about 2 s";
    EXPECT_LT(qjtest::ToneShare(gathered, 3000.0), 0.05);
}

// No microphone (only a monitor exists): "not found" once, silent retries every 3 s, and
// capture starts by itself when a device appears. Unloading it reports it invalidated,
// and capture resumes when it comes back.
TEST_F(PulseCaptureTest, MicrophoneComesAndGoes) {
    ASSERT_NE(std::string::npos, RunCommand("pactl get-default-source").find(".monitor"))
        << "the environment must start without a microphone";
    WASAPIAudioSource source("default", true);
    EXPECT_FALSE(source.IsActive());
    EXPECT_TRUE(source.IsReconnecting());
    EXPECT_EQ(1, CountLog("Device 'default' not found.  Waiting for device"));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return source.OpenAttempts() >= 2; },
                                  3 * WASAPIAudioSource::kReconnectIntervalMs))
        << "no retry";
    EXPECT_FALSE(source.IsActive());
    EXPECT_EQ(1, CountLog("not found")) << "retries are silent";

    // The source says it is active a moment before it logs the device it opened.
    LoadMicrophone();
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] { return source.IsActive() && CountLog("WASAPI: Device 'qj_test_mic'") >= 1; }, 8000));
    EXPECT_EQ(1, CountLog("WASAPI: Device 'qj_test_mic'"));

    UnloadMicrophoneSource();
    ASSERT_TRUE(qjtest::WaitUntil([] { return CountLog("Device 'qj_test_mic' invalidated.  Retrying") == 1; }, 3000));
    EXPECT_TRUE(qjtest::WaitUntil([&] { return !source.IsActive() && source.IsReconnecting(); }, 1000));

    micModule_ = RunCommand(
        "pactl load-module module-remap-source master=qj_test_mic_sink.monitor source_name=qj_test_mic "
        "source_properties=device.description=qj_test_mic");
    RunCommand("pactl set-default-source qj_test_mic");
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] { return source.IsActive() && CountLog("WASAPI: Device 'qj_test_mic'") >= 2; }, 8000));
    EXPECT_EQ(2, CountLog("WASAPI: Device 'qj_test_mic'"));
    EXPECT_EQ(1, CountLog("not found"));
}

// A source waiting for its device is destroyed at once, not after its next retry.
TEST_F(PulseCaptureTest, DestroyingAWaitingSourceReturnsWithinOneWait) {
    auto source = std::make_unique<WASAPIAudioSource>("qj_no_such_device", true);
    EXPECT_FALSE(source->IsActive());
    EXPECT_FALSE(source->IsDefaultDevice());
    ASSERT_TRUE(qjtest::WaitUntil([&] { return source->IsReconnecting(); }, 5000));
    auto start = Clock::now();
    source.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

// Only the exact id "default" means the default device.
TEST(WASAPIAudioSourceNames, DefaultIdAndChannelLayouts) {
    WASAPIAudioSource::SetLogFunction([](const char*) {});
    for (const char* id : {"Default", "default-mic", "defaul"}) {
        WASAPIAudioSource source(id, true);
        EXPECT_FALSE(source.IsDefaultDevice()) << id;
    }
    WASAPIAudioSource::SetLogFunction(nullptr);
    struct LayoutCase {
        uint64_t mask;
        int channels;
        uint64_t layout;
    } cases[] = {{0x60F, 6, 1551}, {0, 2, 3}, {3, 2, 3}, {0, 1, 4}, {4, 1, 4}, {0, 6, 1551}, {0, 8, 1599},
                 {7, 3, 7},       {0, 5, 1543}, {0, 9, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.layout, WASAPIAudioSource::ChannelLayoutFor(c.mask, c.channels)) << c.mask << "/" << c.channels;
    }
}

}  // namespace

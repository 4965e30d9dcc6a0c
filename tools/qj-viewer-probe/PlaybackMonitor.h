// Listens to the sound this process plays: finds our own PulseAudio playback streams
// and records each through the server's per-stream monitor, counting the blocks heard
// and the blocks that are not silence. A probe uses it to prove that the sound it
// received was decodable and really went out; without a sound server it counts nothing.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>

class PlaybackMonitor {
public:
    // A block whose peak stays below this (of 32767) counts as silence.
    static constexpr int kSilencePeak = 300;

    PlaybackMonitor() = default;
    ~PlaybackMonitor();
    PlaybackMonitor(const PlaybackMonitor&) = delete;
    PlaybackMonitor& operator=(const PlaybackMonitor&) = delete;

    // False when there is no sound server to listen to.
    bool Start();
    uint64_t Blocks() const { return blocks_.load(); }
    uint64_t SoundBlocks() const { return soundBlocks_.load(); }

private:
    static void OnContextState(pa_context* context, void* self);
    static void OnSubscribe(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void OnSinkInput(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
    static void OnSink(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void OnRead(pa_stream* stream, size_t bytes, void* self);
    void DropStream();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    uint32_t monitoredInput_ = PA_INVALID_INDEX;
    uint32_t pendingInput_ = PA_INVALID_INDEX;
    std::atomic<uint64_t> blocks_{0};
    std::atomic<uint64_t> soundBlocks_{0};
};

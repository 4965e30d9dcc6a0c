// AudioCaptureDevice on PulseAudio: a record stream on a source, served by a threaded
// main loop of its own. The system sound is the monitor of the default sink; a monitor
// is never taken as a microphone.
#pragma once

#include <string>
#include <vector>

#include "AudioCaptureDevice.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

class PulseCaptureDevice : public AudioCaptureDevice {
public:
    PulseCaptureDevice() = default;
    ~PulseCaptureDevice() override;

    OpenResult Open(const std::string& deviceId, bool isInput, std::string* error, long* code) override;
    std::string Name() const override { return name_; }
    uint32_t SampleRate() const override { return rate_; }
    int Channels() const override { return channels_; }
    uint64_t SpeakerMask() const override { return mask_; }
    int NextPacket(const float** data, int* frames, bool* silent) override;
    void Close() override;

    // Main-loop callbacks: public so the C callbacks can reach them.
    struct Lookup;

private:
    bool WaitContextReady();
    bool WaitStreamReady();
    OpenResult Fail(const char* text, std::string* error, long* code);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string name_;
    uint32_t rate_ = 0;
    int channels_ = 0;
    uint64_t mask_ = 0;
    std::vector<float> packet_;
};

// The capture source of the push stream: the default microphone (input) or the system
// sound (the default output, captured in loopback), read on a capture thread of its own.
// When the device cannot be opened or disappears, a reconnect thread retries every 3 s
// until it comes back or the source is stopped. The device itself sits behind the
// platform's AudioCaptureDevice.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "AudioCaptureDevice.h"
#include "AudioSource.h"
#include "ThreadUtil.h"

class WASAPIAudioSource : public AudioSource {
public:
    // Where the source's messages go; standard error unless replaced (tests read them).
    using LogFunction = void (*)(const char* line);
    static void SetLogFunction(LogFunction function);

    WASAPIAudioSource(const std::string& deviceId, bool isInput);
    ~WASAPIAudioSource() override;

    void SetDevice(const std::string& deviceId) override;
    bool IsActive() override { return active_; }
    void Stop();

    bool IsReconnecting() const { return reconnecting_; }
    // How often the device was tried, the first time included: retries are silent in
    // the log, and this is how one is seen to have happened.
    int OpenAttempts() const { return openAttempts_; }
    bool IsDefaultDevice() const { return isDefaultDevice_; }
    // FFmpeg channel layout for a device's speaker mask and channel count.
    static uint64_t ChannelLayoutFor(uint64_t speakerMask, int channels);

    static constexpr int kReconnectIntervalMs = 3000;

private:
    struct InitError;

    bool TryInitialize();
    void Initialize();
    void InitCapture(std::unique_ptr<AudioCaptureDevice> device);
    static void CaptureThreadEntry(void* self);
    static void ReconnectThreadEntry(void* self);
    void CaptureThread();
    bool GetCaptureData();
    void Reconnect();
    void ReconnectThread();
    // Waits up to ms for the stop signal; true when it is set.
    bool WaitStop(int64_t ms);
    void JoinCaptureThread();
    void Log(const char* format, ...);

    std::unique_ptr<AudioCaptureDevice> device_;
    std::string deviceId_;
    std::string deviceName_;
    std::string deviceSample_ = "-";
    bool isInputDevice_;
    std::atomic<bool> active_{false};
    std::atomic<int> openAttempts_{0};
    bool previouslyFailed_ = false;
    bool isDefaultDevice_ = false;
    std::atomic<bool> reconnecting_{false};
    uint32_t sampleRate_ = 0;
    uint64_t channelLayout_ = 0;
    int channels_ = 0;

    Mutex stopLock_;
    CondVar stopCond_;
    bool stopSignal_ = false;
    // Guards the two handles: whoever takes a handle out of its field joins it.
    Mutex threadLock_;
    ThreadHandle reconnectThread_ = 0;
    ThreadHandle captureThread_ = 0;
    std::vector<float> silence_;
};

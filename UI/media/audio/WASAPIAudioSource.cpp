/*
 * Opens a capture device through AudioCaptureDevice, polls it on a capture thread and pushes each
 * packet into the AudioSource base, stamped with the time it was read. A failed open or a lost
 * device hands off to a reconnect thread that retries TryInitialize until it succeeds or Stop is
 * called. Because either thread can start the other, both handles live under threadLock_. Stop
 * raises stopSignal_, which WaitStop in both loops observes, joins whatever threads remain and
 * lowers the signal again.
 */
#include "WASAPIAudioSource.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "AudioTime.h"

// Failure thrown from Initialize or InitCapture and caught only in TryInitialize; hasCode says
// whether code goes into the log line.
struct WASAPIAudioSource::InitError {
    std::string text;
    long code;
    bool hasCode;
};

namespace {

void LogToStderr(const char* line) { std::fputs(line, stderr); }

// Atomic, so the sink can be replaced while the capture or reconnect thread is logging.
std::atomic<WASAPIAudioSource::LogFunction> g_logFunction{LogToStderr};

// FFmpeg's interleaved 32-bit float: the format every device packet is requested in.
constexpr int kSampleFormatFloat = 3;

}  // namespace

void WASAPIAudioSource::SetLogFunction(LogFunction function) { g_logFunction = function ? function : LogToStderr; }

void WASAPIAudioSource::Log(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    g_logFunction.load()(line);
}

uint64_t WASAPIAudioSource::ChannelLayoutFor(uint64_t speakerMask, int channels) {
    switch (speakerMask) {
        // A speaker mask that already equals one of these layouts is returned unchanged; any other
        // mask is replaced by a layout chosen from the channel count, and counts outside 2 to 8
        // get 4.
        case 7: case 11: case 15: case 51: case 263: case 271: case 1551: case 1599: return speakerMask;
        default: break;
    }
    switch (channels) {
        case 2: return 3;
        case 3: return 7;
        case 4: return 263;
        case 5: return 1543;
        case 6: return 1551;
        case 7: return 1807;
        case 8: return 1599;
        default: return 4;
    }
}

WASAPIAudioSource::WASAPIAudioSource(const std::string& deviceId, bool isInput)
    : deviceId_(deviceId), isInputDevice_(isInput) {
    MutexInit(&stopLock_);
    CondInit(&stopCond_);
    MutexInit(&threadLock_);
    isDefaultDevice_ = deviceId_ == "default";
    // When the first open fails, the constructor still returns, and the reconnect thread keeps
    // trying in the background.
    if (!TryInitialize()) {
        Log("[WASAPISource::WASAPISource] Device '%s' not found.  Waiting for device\n", deviceId_.c_str());
        Reconnect();
    }
}

WASAPIAudioSource::~WASAPIAudioSource() {
    // Both threads are joined before the device they use is released.
    Stop();
    device_.reset();
    MutexDestroy(&threadLock_);
    CondDestroy(&stopCond_);
    MutexDestroy(&stopLock_);
}

void WASAPIAudioSource::SetDevice(const std::string& deviceId) {
    Stop();
    device_.reset();
    deviceId_ = deviceId;
    isDefaultDevice_ = deviceId_ == "default";
    if (!TryInitialize()) {
        Log("[WASAPISource::WASAPISource] Device '%s' not found.  Waiting for device\n", deviceId_.c_str());
        Reconnect();
    }
}

bool WASAPIAudioSource::WaitStop(int64_t ms) {
    // The deadline is in whole milliseconds of the audio clock. The loop waits again after early
    // wake-ups, and a zero or negative ms only reads the flag.
    const int64_t deadline = static_cast<int64_t>(AudioNowNs() / 1000000) + ms;
    MutexGuard guard(&stopLock_);
    while (!stopSignal_) {
        int64_t left = deadline - static_cast<int64_t>(AudioNowNs() / 1000000);
        if (left <= 0) break;
        CondTimedWait(&stopCond_, &stopLock_, left);
    }
    return stopSignal_;
}

void WASAPIAudioSource::JoinCaptureThread() {
    MutexLock(&threadLock_);
    // The handle is taken out under the lock and joined outside it, so the join does not hold
    // threadLock_.
    ThreadHandle handle = captureThread_;
    captureThread_ = 0;
    MutexUnlock(&threadLock_);
    ThreadJoin(&handle);
}

bool WASAPIAudioSource::TryInitialize() {
    ++openAttempts_;
    try {
        Initialize();
    } catch (const InitError& error) {
        // After a failed attempt, later errors go unlogged, and previouslyFailed_ stays set.
        if (previouslyFailed_) return active_;
        const char* name = deviceName_.empty() ? deviceId_.c_str() : deviceName_.c_str();
        if (error.hasCode) {
            Log("[WASAPISource::TryInitialize]:[%s] %s: %lX\n", name, error.text.c_str(), error.code);
        } else {
            Log("[WASAPISource::TryInitialize]:[%s] %s\n", name, error.text.c_str());
        }
    }
    // A kNotFound open returns without throwing and leaves active_ false, so it also counts as a
    // failure here.
    previouslyFailed_ = !active_;
    return active_;
}

void WASAPIAudioSource::Initialize() {
    std::unique_ptr<AudioCaptureDevice> device = CreateAudioCaptureDevice();
    if (!device) throw InitError{"Failed to create enumerator", 0, false};
    std::string error;
    long code = 0;
    AudioCaptureDevice::OpenResult result = device->Open(deviceId_, isInputDevice_, &error, &code);
    // An endpoint that simply does not exist is retried silently.
    if (result == AudioCaptureDevice::OpenResult::kNotFound) return;
    if (result != AudioCaptureDevice::OpenResult::kOk) throw InitError{error, code, true};
    deviceName_ = device->Name();
    deviceSample_ = std::to_string(device->SampleRate());
    sampleRate_ = device->SampleRate();
    channels_ = device->Channels();
    channelLayout_ = ChannelLayoutFor(device->SpeakerMask(), channels_);
    InitCapture(std::move(device));
}

void WASAPIAudioSource::InitCapture(std::unique_ptr<AudioCaptureDevice> device) {
    // The previous capture thread (if any) has ended; collect it before its device goes.
    JoinCaptureThread();
    device_ = std::move(device);
    ThreadHandle handle = 0;
    // On failure the device is dropped and active_ stays false.
    if (ThreadCreate(&handle, CaptureThreadEntry, this) != 0) {
        device_.reset();
        throw InitError{"Failed to create capture thread", 0, false};
    }
    MutexLock(&threadLock_);
    captureThread_ = handle;
    MutexUnlock(&threadLock_);
    active_ = true;
    Log("WASAPI: Device '%s' [%s Hz] initialized\n", deviceName_.c_str(), deviceSample_.c_str());
}

void WASAPIAudioSource::CaptureThreadEntry(void* self) { static_cast<WASAPIAudioSource*>(self)->CaptureThread(); }

void WASAPIAudioSource::CaptureThread() {
    // The device is polled: one wake-up every 10 ms drains every packet that is ready.
    const int64_t waitMs = 10;
    bool reconnect = false;
    for (;;) {
        if (WaitStop(waitMs)) break;
        if (!GetCaptureData()) {
            reconnect = true;
            break;
        }
    }
    // The device is closed here on the capture thread, for a stop as well as a loss; the object
    // itself is released only by SetDevice, the destructor or the next InitCapture.
    if (device_) device_->Close();
    active_ = false;
    if (reconnect) {
        Log("Device '%s' invalidated.  Retrying\n", deviceName_.c_str());
        // Started from the capture thread itself, which is why Stop keeps joining until both
        // handles are empty.
        Reconnect();
    }
}

bool WASAPIAudioSource::GetCaptureData() {
    for (;;) {
        const float* data = nullptr;
        int frames = 0;
        bool silent = false;
        // Zero means nothing more is ready, negative means the device is lost, which leads to a
        // reconnect, and positive means one packet of frames.
        int result = device_->NextPacket(&data, &frames, &silent);
        if (result == 0) return true;
        if (result < 0) return false;
        if (frames <= 0) continue;
        if (silent || !data) {
            // A gap the device reported is played as silence of the same length.
            const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
            // The silence buffer only grows and is reused for later gaps.
            if (silence_.size() < samples) silence_.assign(samples, 0.0f);
            data = silence_.data();
        }
        // Stamped with the time the packet was read, not a device time.
        PushAudio(AudioNowNs(), reinterpret_cast<const uint8_t*>(data), frames, static_cast<int>(sampleRate_),
                  channelLayout_, kSampleFormatFloat);
    }
}

void WASAPIAudioSource::Reconnect() {
    reconnecting_ = true;
    MutexLock(&threadLock_);
    ThreadHandle previous = reconnectThread_;
    reconnectThread_ = 0;
    MutexUnlock(&threadLock_);
    // The previous reconnect thread is joined before its handle is replaced.
    ThreadJoin(&previous);
    ThreadHandle handle = 0;
    if (ThreadCreate(&handle, ReconnectThreadEntry, this) != 0) {
        reconnecting_ = false;
        Log("[WASAPISource::Reconnect] Failed to initialize reconnect thread: %lu\n", 0UL);
        return;
    }
    MutexLock(&threadLock_);
    reconnectThread_ = handle;
    MutexUnlock(&threadLock_);
}

void WASAPIAudioSource::ReconnectThreadEntry(void* self) { static_cast<WASAPIAudioSource*>(self)->ReconnectThread(); }

void WASAPIAudioSource::ReconnectThread() {
    for (;;) {
        // Waits the full interval before each attempt and returns at once when stopped.
        if (WaitStop(kReconnectIntervalMs)) break;
        // Collects the capture thread that has ended before a new attempt replaces it.
        JoinCaptureThread();
        if (TryInitialize()) break;
    }
    reconnecting_ = false;
}

void WASAPIAudioSource::Stop() {
    MutexLock(&stopLock_);
    stopSignal_ = true;
    CondBroadcast(&stopCond_);
    MutexUnlock(&stopLock_);
    if (active_) Log("WASAPI: Device '%s' Terminated\n", deviceName_.c_str());
    // A thread may start the other one while we wait: keep joining until none is left.
    for (;;) {
        MutexLock(&threadLock_);
        ThreadHandle capture = captureThread_;
        ThreadHandle reconnect = reconnectThread_;
        captureThread_ = 0;
        reconnectThread_ = 0;
        MutexUnlock(&threadLock_);
        if (!capture && !reconnect) break;
        ThreadJoin(&capture);
        ThreadJoin(&reconnect);
    }
    MutexLock(&stopLock_);
    // Lowered again so that threads started later by SetDevice do not see a stale stop.
    stopSignal_ = false;
    MutexUnlock(&stopLock_);
}

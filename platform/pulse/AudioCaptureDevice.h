// One sound capture endpoint as the audio sources see it: the default microphone, the
// system sound (what the default output plays), or a capture device named by its id.
// Packets are always interleaved 32-bit float at the device's own rate and channels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class AudioCaptureDevice {
public:
    enum class OpenResult {
        kOk,
        kNotFound,  // no such endpoint (for the microphone: only a monitor exists)
        kFailed,    // the endpoint exists but could not be opened; see the error
    };

    virtual ~AudioCaptureDevice() = default;

    // deviceId "default" (exactly): the default microphone when isInput, else the system
    // sound. Any other id names a capture endpoint. On kFailed, error and code describe it.
    virtual OpenResult Open(const std::string& deviceId, bool isInput, std::string* error, long* code) = 0;
    virtual std::string Name() const = 0;
    virtual uint32_t SampleRate() const = 0;
    virtual int Channels() const = 0;
    // Speaker mask of the channels (front left 1, front right 2, front centre 4, ...);
    // 0 when the channel positions do not map to speakers.
    virtual uint64_t SpeakerMask() const = 0;

    // The next captured packet. 1: a packet of frames (data null and silent true when the
    // device reported a gap that must be played as silence); 0: nothing ready; -1: the
    // device is gone (unplugged, unloaded, server lost). The data stays valid until the
    // next call or Close.
    virtual int NextPacket(const float** data, int* frames, bool* silent) = 0;
    virtual void Close() = 0;
};

std::unique_ptr<AudioCaptureDevice> CreateAudioCaptureDevice();

// A sound device a factory may be given. With none, received sound is played on the
// default PulseAudio output by the library itself.
#pragma once

namespace qjwebrtc {

class AudioDeviceModule {
public:
    virtual ~AudioDeviceModule() = default;
};

}  // namespace qjwebrtc

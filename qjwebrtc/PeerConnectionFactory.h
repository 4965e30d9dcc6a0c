// Makes peer connections. With no AudioDeviceModule, received sound is played on the
// default PulseAudio output by each connection.
#pragma once

#include <cstddef>

namespace qjwebrtc {

class AudioDeviceModule;
class PeerConnection;
class PeerConnectionObserver;

class PeerConnectionFactory {
public:
    // Null when GStreamer or its WebRTC elements are missing.
    static PeerConnectionFactory* Create(AudioDeviceModule* audioDevice);
    ~PeerConnectionFactory();
    PeerConnectionFactory(const PeerConnectionFactory&) = delete;
    PeerConnectionFactory& operator=(const PeerConnectionFactory&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* pointer) noexcept;

    // An owned connection reporting to observer, or null when it cannot be built.
    PeerConnection* CreatePeerConnection(PeerConnectionObserver* observer);

private:
    explicit PeerConnectionFactory(AudioDeviceModule* audioDevice);
    AudioDeviceModule* audioDevice_;
};

}  // namespace qjwebrtc

// Makes peer connections. With no AudioDeviceModule, received sound is played on the
// default PulseAudio output by each connection.
#pragma once

#include <cstddef>
#include <string>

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
    // peerAddress: where the peer is reached, when known (PeerConnection::Start).
    PeerConnection* CreatePeerConnection(PeerConnectionObserver* observer, const std::string& peerAddress = std::string());

    // The first connection of a process loads the WebRTC elements and makes the DTLS
    // certificate, whose RSA key alone takes 0.1 to 0.7 s of CPU: a join that starts
    // with it shows its picture that much later. This does both once per process on a
    // thread of its own (an application calls it when it starts); any thread, returns
    // at once, later calls do nothing.
    static void PrepareInBackground();
    // The preparation has finished (or GStreamer is missing and there is nothing to do).
    static bool Prepared();
    // Waits for a started preparation to end. A program calls it before it returns from
    // main: exit handlers (OpenSSL's among them) must not run under a preparation still
    // making its key.
    static void FinishPreparation();

private:
    explicit PeerConnectionFactory(AudioDeviceModule* audioDevice);
    AudioDeviceModule* audioDevice_;
};

}  // namespace qjwebrtc

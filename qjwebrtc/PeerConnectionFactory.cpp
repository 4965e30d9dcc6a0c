#include "PeerConnectionFactory.h"

#include <cstdio>
#include <new>

#include "GstWebrtcUtil.h"
#include "PeerConnection.h"

namespace qjwebrtc {

PeerConnectionFactory::PeerConnectionFactory(AudioDeviceModule* audioDevice) : audioDevice_(audioDevice) {}

PeerConnectionFactory::~PeerConnectionFactory() = default;

PeerConnectionFactory* PeerConnectionFactory::Create(AudioDeviceModule* audioDevice) {
    if (!qjgst::EnsureGstInit()) {
        fprintf(stderr, "qjwebrtc: GStreamer WebRTC elements are missing\n");
        return nullptr;
    }
    return new PeerConnectionFactory(audioDevice);
}

void* PeerConnectionFactory::operator new(std::size_t size) { return ::operator new(size); }

void PeerConnectionFactory::operator delete(void* pointer) noexcept { ::operator delete(pointer); }

PeerConnection* PeerConnectionFactory::CreatePeerConnection(PeerConnectionObserver* observer) {
    auto* connection = new PeerConnection(observer);
    if (!connection->Start()) {
        delete connection;
        return nullptr;
    }
    return connection;
}

}  // namespace qjwebrtc
